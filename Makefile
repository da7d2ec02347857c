# Entry points: `make test` and `make demo` do all set-up on a fresh machine first.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build register test demo demo-multi demo-faces install clean

all: build

setup:
	scripts/setup --build-dir $(BUILD)

# Once configured, Ninja re-runs CMake itself when a CMakeLists.txt changes; CMAKE_FLAGS configure again.
configure: setup
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(CMAKE_FLAGS)" ]; then \
	  echo "cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)"; cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The plug-in modules a user's programs create by class id, registered in the user's registry
# ($$QUENSA_REGISTRY or ~/.config/quensa/registry). Test modules stay out; tests use private registries.
MODULES = trinocle.so hueward.so multihue.so pairlock.so videorenderer.so camshift.so bouncingball.so \
          devicepages.so
register: build
	$(BUILD)/bin/quensa-regsvr $(addprefix $(BUILD)/modules/,$(MODULES))

# Window tests need a display: the whole run gets its own virtual X server. Only the tests labelled
# realtime (simulated cameras streaming against the wall clock, which an overloaded machine can make
# miss their figures) get one retry, in a second run after the others (scripts/run-tests).
test: build
	xvfb-run -a -s "-screen 0 1280x1024x24" scripts/run-tests $(BUILD) $(JOBS)

# The 3D demo: three simulated cameras, the 3D tracker, Trinoview and Trinoplot.
demo: register
	scripts/demo 3d $(BUILD)

# The 3D demo with three balls: Multihue trackers, Trinoview with -b1 -n 3, three trails in Trinoplot.
demo-multi: register
	scripts/demo 3d-multi $(BUILD)

# The face demo: Glimmet on a clip made from the face test photographs.
demo-faces: build
	scripts/demo faces $(BUILD)

# Installs under $(PREFIX) (programs, libraries, modules in lib/quensa/, scenes, manual pages) and
# registers the installed modules in the registry of whoever runs it; other users run
# `quensa-regsvr $(PREFIX)/lib/quensa/*.so` once. With DESTDIR (staging for a package) nothing is registered.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then $(PREFIX)/bin/quensa-regsvr $(PREFIX)/lib/quensa/*.so; fi

clean:
	rm -rf $(BUILD)
