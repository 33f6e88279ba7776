# Sourced by the scripts that read the sample files of other writers, so
# they find them where the tests do and treat their absence the same way.
#   corpus_dir BUILD_DIR    the folder that build was configured with
#                           (PCX_CORPUS_DIR in its cache), empty without one
#   corpus_present DIR WHO  succeeds when DIR is there; otherwise prints one
#                           line saying where to put the files and fails, or,
#                           under CI=true, exits 1: CI never passes without them
corpus_dir() {
  [ -f "$1/CMakeCache.txt" ] && sed -n 's/^PCX_CORPUS_DIR:[A-Z]*=//p' "$1/CMakeCache.txt"
  return 0
}

corpus_present() {
  [ -d "$1" ] && return 0
  local missing="no sample files at $1: put the corpus there or configure with -DPCX_CORPUS_DIR=<folder>"
  if [ "${CI:-}" = true ]; then
    echo "$2: $missing (CI=true: required)" >&2
    exit 1
  fi
  echo "$2: skipped: $missing" >&2
  return 1
}
