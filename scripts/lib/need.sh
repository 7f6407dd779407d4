# Sourced by the test stages, so that a stage run alone says what it lacks.
#   need STAGE TOOL...   exits with one line naming the first missing tool.
need() {
  local stage=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$stage: needs $tool, which is not installed (scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
}
#   need_native STAGE DIR   exits with one line unless DIR is a built native
#                           tree (the reference the stage compares with).
need_native() {
  if [ ! -x "$2/tests/marl-problem-digest" ]; then
    echo "$1: $2 is not a built native tree (no tests/marl-problem-digest); build it first, as scripts/test.sh does, and set MARL_NATIVE_BUILD to it" >&2
    exit 1
  fi
}
