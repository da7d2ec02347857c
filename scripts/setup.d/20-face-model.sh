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
  (cd "$tmp" && npm pack --silent "@vladmandic/face-api@$version" >/dev/null)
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

# The build looks in its own folder first, then in the cache.
mkdir -p "$QUENSA_BUILD_DIR/models"
cp "$bin" "$manifest" "$cache/LICENSE" "$QUENSA_BUILD_DIR/models/"
echo "setup: face detector weights ready"
