#!/usr/bin/env bash
# man_pages_test.sh MANDIR PROGRAM...: every installed program has MANDIR/PROGRAM.1, and every page
# formats without a groff warning and has the sections of a complete page.
set -uo pipefail
mandir=$1; shift
failures=0
for p in "$@"; do
  [ -f "$mandir/$p.1" ] || { echo "FAIL: no manual page $mandir/$p.1"; failures=$((failures + 1)); }
done
for page in "$mandir"/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; failures=$((failures + 1)); }
  # A complete page: its options, what it reads from the environment and writes, an example.
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "\.SH $section" "$page" || { echo "FAIL: $page has no $section section"; failures=$((failures + 1)); }
  done
done
[ "$failures" -eq 0 ] && echo "every program has a manual page that formats cleanly"
exit $((failures > 0))
