#!/usr/bin/env bash
# Per-sample cost of our graph against the equivalent GStreamer pipeline, with the same frame count.
#
#   bench/media/gstreamer-compare.sh [FRAMES]      (default 100000; BUILD=build folder, default build-media)
#
# Ours (Google Benchmark, bench/media/media_bench.cc):
#   source -> in-place pass-through -> null renderer        (two hops on one thread)
#   source -> relay through a COutputQueue thread -> null renderer (16 buffers; GStreamer's queue holds up to 200)
# GStreamer (gst-launch-1.0, frames of the same size, not filled, no clock):
#   fakesrc ! identity ! fakesink
#   fakesrc ! queue ! fakesink
# GStreamer's start-up is taken out by also timing a one-frame run. The GStreamer tools are installed
# here, for this comparison only, when they are missing.
set -euo pipefail

FRAMES="${1:-100000}"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD:-$ROOT/build-media}"
FRAME_BYTES=$((64 * 48 * 3))

if ! command -v gst-launch-1.0 > /dev/null; then
    echo "installing gstreamer1.0-tools for the comparison" >&2
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y --no-install-recommends gstreamer1.0-tools > /dev/null
fi

if [ ! -x "$BUILD/bench/media_bench" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja > /dev/null
    cmake --build "$BUILD" --target media_bench > /dev/null
fi

now_ns() { date +%s%N; }

# Nanoseconds per buffer of a pipeline tail ("identity" or "queue").
gst_per_frame() {
    local middle="$1" t0 t1 t2
    local src="fakesrc sizetype=fixed sizemax=$FRAME_BYTES filltype=nothing"
    local sink="fakesink sync=false silent=true"
    t0=$(now_ns)
    gst-launch-1.0 -q $src num-buffers=1 ! $middle ! $sink > /dev/null
    t1=$(now_ns)
    gst-launch-1.0 -q $src num-buffers="$FRAMES" ! $middle ! $sink > /dev/null
    t2=$(now_ns)
    python3 -c "print(max(0.0, (($t2 - $t1) - ($t1 - $t0)) / max(1, $FRAMES - 1)))"
}

ours_json="$(mktemp)"
trap 'rm -f "$ours_json"' EXIT
MEDIA_BENCH_FRAMES="$FRAMES" "$BUILD/bench/media_bench" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true \
    --benchmark_filter="BM_SourcePassRenderer/$FRAMES/|BM_SourceQueueRenderer/$FRAMES/16/" > "$ours_json"

read -r ours_direct ours_queue < <(python3 - "$ours_json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def pick(prefix):
    rows = [r for r in runs if r["name"].startswith(prefix) and r.get("aggregate_name", "median") == "median"]
    return rows[0]["per_sample"] * 1e9
print(pick("BM_SourcePassRenderer"), pick("BM_SourceQueueRenderer"))
PY
)

gst_direct=$(gst_per_frame identity)
gst_queue=$(gst_per_frame queue)

python3 - "$FRAMES" "$ours_direct" "$gst_direct" "$ours_queue" "$gst_queue" <<'PY'
import sys
frames = int(sys.argv[1])
od, gd, oq, gq = map(float, sys.argv[2:])
print(f"frames: {frames} of 64x48 RGB24 (not filled), no clock")
print(f"{'path':44} {'ours ns/sample':>15} {'gstreamer ns/sample':>20} {'gst/ours':>9}")
def row(name, o, g):
    ratio = g / o if o > 0 else float('nan')
    print(f"{name:44} {o:15.1f} {g:20.1f} {ratio:9.2f}")
row("source -> pass-through -> renderer (2 hops)", od, gd)
row("source -> queue thread -> renderer", oq, gq)
PY
