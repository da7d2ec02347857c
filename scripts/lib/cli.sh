# Sourced by our scripts: the command-line conventions the programs keep (quensa/cli.h): --help on
# standard output, --version from the project's version, an unknown option refused with one line and
# status 2. The sourcing script defines usage() (which prints to standard output) and sets $program.

quensa_version() {
  sed -n 's/^project(Quensa VERSION \([0-9.]*\).*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt"
}

# quensa_standard_options "$@": answers --help or --version (before "--") and exits.
quensa_standard_options() {
  local a
  for a in "$@"; do
    case "$a" in
      --) return 0 ;;
      --help) usage; exit 0 ;;
      --version) printf '%s (Quensa) %s\n' "$program" "$(quensa_version)"; exit 0 ;;
    esac
  done
}

# quensa_bad_usage WHAT: the one line for bad usage, then exit 2.
quensa_bad_usage() {
  printf "%s: %s (try '%s --help')\n" "$program" "$1" "$program" >&2
  exit 2
}

quensa_unknown_option() { quensa_bad_usage "unknown option $1"; }
