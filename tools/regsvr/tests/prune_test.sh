#!/usr/bin/env bash
# prune_test.sh REGSVR GRAPH MODULE: a module registered from a copy that is then deleted is marked by
# 'quensa-graph list' and removed, filter entry and all, by 'quensa-regsvr --prune'; modules that
# still exist stay registered.
set -uo pipefail
regsvr=$1 graph=$2 module=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUENSA_REGISTRY="$work/registry" HOME="$work/home"
unset QUENSA_SIM_SCENE
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cp "$module" "$work/gone.so"
"$regsvr" "$work/gone.so" >/dev/null || fail "registering the copy"
[ "$("$regsvr" --prune)" = "nothing to prune: every registered module exists" ] || fail "pruned a module that exists"
rm "$work/gone.so"
"$graph" list filters | grep -q "$work/gone.so  \[module missing: quensa-regsvr --prune removes it\]" ||
  fail "list does not mark the missing module: $("$graph" list filters)"
out=$("$regsvr" --prune) || fail "prune failed: $out"
echo "$out" | grep -q "^removed {.*} \".*\" (module $work/gone.so is gone)$" || fail "prune said: $out"
"$graph" list filters | grep -q "gone.so" && fail "the filter entry is still listed: $("$graph" list filters)"
grep -rq "gone.so" "$QUENSA_REGISTRY" && fail "the registry still names the module"
"$regsvr" --prune -u 2>/dev/null; [ $? -eq 2 ] || fail "--prune with -u is not refused as bad usage"
[ "$failures" -eq 0 ] && echo "prune removes exactly the classes whose module is gone"
exit $((failures > 0))
