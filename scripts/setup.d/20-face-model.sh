#!/usr/bin/env bash
# Built-in face detector weights: model/tiny_face_detector_model* of the npm package
# @vladmandic/face-api (MIT licence), fetched once into the cache. The build converts and embeds them.
# Needs QUENSA_CACHE_DIR and QUENSA_BUILD_DIR; safe to run again.
set -euo pipefail

version=1.7.15
bin_sha256=b7503ce7df31039b1c43316a9b865cab6a70dd748cc602d3fa28b551503c3871
manifest_sha256=5d1af4849ac48d5b985f4a9b16010c512353ddd6fcc63d50fd0bc9e9e64296e5

cache="$QUENSA_CACHE_DIR/face-api-$version"
bin="$cache/model/tiny_face_detector_model.bin"
manifest="$cache/model/tiny_face_detector_model-weights_manifest.json"

valid() {
  [ -s "$bin" ] && [ -s "$manifest" ] &&
    echo "$bin_sha256  $bin" | sha256sum --quiet -c - 2>/dev/null &&
    echo "$manifest_sha256  $manifest" | sha256sum --quiet -c - 2>/dev/null
}

if ! valid; then
  echo "setup: fetching face detector weights (@vladmandic/face-api@$version)"
  mkdir -p "$cache"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  if ! (cd "$tmp" && npm pack --silent "@vladmandic/face-api@$version" > "$tmp/npm.out" 2> "$tmp/npm.err"); then
    cat "$tmp/npm.err" >&2
    cat >&2 <<EOT
setup: npm could not fetch @vladmandic/face-api@$version (its own message is above).
  - Check the network connection, and npm's registry and proxy settings (npm config get registry).
  - Or put the two files there by hand and run the set-up again:
      $bin
      $manifest
    (model/tiny_face_detector_model.bin and model/tiny_face_detector_model-weights_manifest.json of
    that package, version $version).
EOT
    exit 1
  fi
  tarball=$(ls "$tmp"/*.tgz)
  # The package is large; keep only the detector's two files and the licence.
  tar -xzf "$tarball" -C "$tmp" package/LICENSE \
    package/model/tiny_face_detector_model.bin \
    package/model/tiny_face_detector_model-weights_manifest.json
  mkdir -p "$cache/model"
  mv "$tmp/package/model/tiny_face_detector_model.bin" "$bin"
  mv "$tmp/package/model/tiny_face_detector_model-weights_manifest.json" "$manifest"
  mv "$tmp/package/LICENSE" "$cache/LICENSE"
  if ! valid; then
    echo "setup: face detector weights do not match the expected checksums" >&2
    rm -f "$bin" "$manifest"
    exit 1
  fi
fi

# The build looks in its own folder first, then in the cache. Copied only when they differ, so that an
# unchanged set-up does not make the build embed (and relink) them again.
mkdir -p "$QUENSA_BUILD_DIR/models"
for f in "$bin" "$manifest" "$cache/LICENSE"; do
  cmp -s "$f" "$QUENSA_BUILD_DIR/models/$(basename "$f")" || cp "$f" "$QUENSA_BUILD_DIR/models/"
done
