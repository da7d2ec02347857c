#!/usr/bin/env bash
# conventions_test.sh VERSION PROGRAM...: for each program, the table of cases
#   --help            status 0, "usage:" on standard output, nothing on standard error
#   --version         status 0, "NAME (Quensa) VERSION" on standard output
#   --no-such-option  status 2, nothing on standard output, one line on standard error naming it
#   (no arguments, window programs only) status 1 and "NAME: no display ..." on standard error
# each run in an empty folder that must stay empty (no file or folder named after an option), with
# no display, so that nothing may open a window or start before the answer. Trinoview reports other
# bad options in its dialog's report box (and exits 2 when it is dismissed), so the last row does not
# apply to it; Glimmet takes FLTK's options besides its own and refuses any other.
set -uo pipefail
version=$1; shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for program in "$@"; do
  name=$(basename "$program")
  case "$program" in */scripts/*) name="scripts/$name" ;; esac
  options=(--help --version --no-such-option)
  case "$name" in trinoview) options=(--help --version) ;; esac
  # Window programs started without a display say so in one line and end with status 1.
  case "$name" in glimmet|drifton|trinoview) options+=(no-display) ;; esac
  for option in "${options[@]}"; do
    work="$scratch/work"; mkdir -p "$work"
    args=("$option"); [ "$option" = no-display ] && args=()
    (cd "$work" && env -u DISPLAY HOME="$scratch/home" QUENSA_REGISTRY="$scratch/registry" \
       timeout 20 "$program" "${args[@]}" >"$scratch/out" 2>"$scratch/err")
    status=$?
    out=$(cat "$scratch/out"); err=$(cat "$scratch/err")
    case "$option" in
      --help)
        [ "$status" -eq 0 ] || fail "$name --help: status $status"
        grep -qi '^usage: ' "$scratch/out" || fail "$name --help: no usage on standard output"
        [ -z "$err" ] || fail "$name --help: wrote to standard error: $err" ;;
      --version)
        [ "$status" -eq 0 ] || fail "$name --version: status $status"
        [ "$out" = "$name (Quensa) $version" ] || fail "$name --version: printed '$out'" ;;
      no-display)
        [ "$status" -eq 1 ] || fail "$name without a display: status $status"
        grep -q "^$name: no display" "$scratch/err" || fail "$name without a display: said '$err'" ;;
      --no-such-option)
        [ "$status" -eq 2 ] || fail "$name $option: status $status"
        [ -z "$out" ] || fail "$name $option: wrote to standard output: $out"
        [ "$(wc -l < "$scratch/err")" -eq 1 ] || fail "$name $option: not one line on standard error: $err"
        grep -q -- "$option" "$scratch/err" || fail "$name $option: the message does not name the option: $err" ;;
    esac
    [ -z "$(ls -A "$work")" ] || fail "$name $option: created $(ls -A "$work")"
    rm -rf "$work"
  done
done
[ "$failures" -eq 0 ] && echo "every program keeps the conventions"
exit $((failures > 0))
