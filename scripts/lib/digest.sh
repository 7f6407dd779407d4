# Sourced by the test stages: compares the problem-set digest of another
# build, on every kernel path it offers, with the native literal path.
#   compare_digests LABEL REFERENCE_LABEL NATIVE_DIGEST PROGRAM [ARGS...]
# PROGRAM [ARGS...] runs the other build's marl-problem-digest (through an
# emulator, if need be). Returns nonzero if any path differs.
compare_digests() {
  local label=$1 reference_label=$2 native_digest=$3
  shift 3
  local reference status=0 path paths
  reference=$(mktemp)
  "$native_digest" --path literal >"$reference"
  if ! paths=$("$@" --paths); then
    echo "$label digest: cannot list its kernel paths" >&2
    rm -f "$reference"
    return 1
  fi
  for path in $paths; do
    if "$@" --path "$path" | cmp -s - "$reference"; then
      echo "$label digest, path $path: identical to the $reference_label literal path"
    else
      echo "$label digest, path $path: differs from the $reference_label literal path" >&2
      "$@" --path "$path" | diff "$reference" - | cut -c1-200 | head -20 >&2 || true
      status=1
    fi
  done
  rm -f "$reference"
  return $status
}
