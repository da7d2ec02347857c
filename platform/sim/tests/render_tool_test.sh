#!/usr/bin/env bash
# render_tool_test.sh RENDER SCENE: quensa-sim-render names cameras by index or name, writes the format
# the output name asks for, and refuses what it cannot do with a message that names it.
set -uo pipefail
render=$1 scene=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The same camera by index, by name and by device name renders the same picture.
"$render" "$scene" 1 2.5 "$work/index.ppm" >/dev/null || fail "by index"
"$render" "$scene" centre 2.5 "$work/name.ppm" >/dev/null || fail "by name"
"$render" "$scene" sim:centre 2.5 "$work/device.PPM" >/dev/null || fail "by device name"
cmp -s "$work/index.ppm" "$work/name.ppm" || fail "camera 'centre' is not camera 1"
cmp -s "$work/index.ppm" "$work/device.PPM" || fail "camera 'sim:centre' is not camera 1"
[ "$(head -c 2 "$work/index.ppm")" = P6 ] || fail "the .ppm file is not a binary PPM"
# A .png name gives a PNG of the camera's size (the IHDR chunk's width and height).
"$render" "$scene" centre 2.5 "$work/out.png" >/dev/null || fail "png"
[ "$(od -An -tx1 -N8 "$work/out.png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the .png file is not a PNG"
size=$(head -c 2 "$work/index.ppm" >/dev/null; sed -n 2p "$work/index.ppm")
ihdr=$(od -An -tu1 -j16 -N8 "$work/out.png" | awk '{ print $3 * 256 + $4, $7 * 256 + $8 }')
[ "$ihdr" = "$size" ] || fail "PNG size $ihdr, PPM size $size"
# Refusals: status and the words that say what was wrong.
check() {
  local want_status=$1 want_text=$2; shift 2
  local err status
  err=$("$render" "$@" 2>&1 >/dev/null); status=$?
  [ "$status" -eq "$want_status" ] || fail "$*: status $status, not $want_status"
  [[ "$err" == *"$want_text"* ]] || fail "$*: said '$err', not '$want_text'"
}
check 1 "has no camera top (its cameras: left, centre, right, or an index from 0 to 2)" "$scene" top 0 "$work/x.png"
check 1 "has no camera 3" "$scene" 3 0 "$work/x.png"
check 2 "OUT must end in .png or .ppm, not '$work/x.jpg'" "$scene" left 0 "$work/x.jpg"
check 2 "TIME is in seconds, not 'soon'" "$scene" left soon "$work/x.png"
check 1 "cannot write $work/no/x.png" "$scene" left 0 "$work/no/x.png"
[ ! -e "$work/x.png" ] && [ ! -e "$work/x.jpg" ] || fail "a refused render wrote a file"
[ "$failures" -eq 0 ] && echo "cameras by index and name, PNG and PPM, refusals that name the fault"
exit $((failures > 0))
