#!/usr/bin/env bash
# man_pages_test.sh MANDIR PROGRAM...: every installed program has MANDIR/PROGRAM.1, and every page
# formats without a groff warning.
set -uo pipefail
mandir=$1; shift
failures=0
for p in "$@"; do
  [ -f "$mandir/$p.1" ] || { echo "FAIL: no manual page $mandir/$p.1"; failures=$((failures + 1)); }
done
for page in "$mandir"/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "every program has a manual page that formats cleanly"
exit $((failures > 0))
