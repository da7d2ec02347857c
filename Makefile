# Entry points: `make test` and `make demo` do all set-up on a fresh machine first.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build register test demo clean

all: build

setup:
	scripts/setup --build-dir $(BUILD)

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The plug-in modules a user's programs create by class id, registered in the user's registry
# ($$QUENSA_REGISTRY or ~/.config/quensa/registry). Test modules stay out; tests use private registries.
MODULES = trinocle.so hueward.so pairlock.so multihue.so videorenderer.so
register: build
	$(BUILD)/bin/quensa-regsvr $(addprefix $(BUILD)/modules/,$(MODULES))

# Window tests need a display: the whole run gets its own virtual X server.
test: build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS) --timeout 600

demo: register
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
