#!/usr/bin/env bash
# Face test photographs: examples/faces/training.xml and the images it names, from Debian's
# libdlib19.1 package file (downloaded with apt-get download and unpacked, never installed).
# Needs QUENSA_CACHE_DIR and QUENSA_BUILD_DIR; safe to run again.
set -euo pipefail

cache="$QUENSA_CACHE_DIR/dlib-faces"
dest="$QUENSA_BUILD_DIR/testdata/faces"

complete() {
  local dir=$1
  [ -s "$dir/training.xml" ] || return 1
  local f
  for f in $(grep -o "file='[^']*'" "$dir/training.xml" | sed "s/file='\(.*\)'/\1/"); do
    [ -s "$dir/$f" ] || return 1
  done
}

if ! complete "$cache"; then
  echo "setup: fetching face photographs (libdlib19.1 examples)"
  mkdir -p "$cache"
  tmp=$(mktemp -d)
  chmod 755 "$tmp"
  trap 'rm -rf "$tmp"' EXIT
  if ! (cd "$tmp" && apt-get download -qq libdlib19.1 2>/dev/null); then
    # The package lists may be missing on a fresh machine.
    sudo=""
    if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then sudo=sudo; fi
    echo "setup: updating the package lists to find libdlib19.1"
    if ! $sudo apt-get update -qq || ! (cd "$tmp" && apt-get download -qq libdlib19.1); then
      cat >&2 <<EOT
setup: apt-get could not download the package libdlib19.1 (its own message is above).
  - Check the network connection and the apt sources (/etc/apt/sources.list, sources.list.d/).
  - Or download libdlib19.1_*.deb by other means, unpack it with 'dpkg-deb -x FILE DIR', and copy
    DIR/usr/share/doc/libdlib19.1/examples/faces/training.xml and the images it names into
      $cache
    then run the set-up again.
EOT
      exit 1
    fi
  fi
  dpkg-deb -x "$tmp"/libdlib19.1_*.deb "$tmp/x"
  src="$tmp/x/usr/share/doc/libdlib19.1/examples/faces"
  cp "$src/training.xml" "$cache/"
  for f in $(grep -o "file='[^']*'" "$src/training.xml" | sed "s/file='\(.*\)'/\1/"); do
    cp "$src/$f" "$cache/"
  done
  cp "$tmp/x/usr/share/doc/libdlib19.1/copyright" "$cache/copyright" 2>/dev/null || true
  complete "$cache" || { echo "setup: face photographs incomplete" >&2; exit 1; }
fi

# Copied only when they differ, so that files and their times stay as they were on a second run.
mkdir -p "$dest"
copied=0
for f in training.xml copyright $(grep -o "file='[^']*'" "$cache/training.xml" | sed "s/file='\(.*\)'/\1/"); do
  [ -e "$cache/$f" ] || continue
  cmp -s "$cache/$f" "$dest/$f" || { cp "$cache/$f" "$dest/"; copied=1; }
done
[ "$copied" -eq 0 ] || echo "setup: face photographs ready in $dest"
