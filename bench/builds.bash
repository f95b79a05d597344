# Sourced by the benchmarks that take build folders side by side.
find_tool() { find "$1" -type f -perm -u+x -name "$2" | head -1; }

# peers_in SCRIPT BUILD: fts5 and gen, the peer and the corpus generator of BUILD.
peers_in() {
  fts5=$(find_tool "$2" peer-fts5)
  gen=$(find_tool "$2" corpus-gen)
  [[ -n "$fts5" && -n "$gen" ]] || { echo "$1: peer-fts5 or corpus-gen not built in $2" >&2; exit 1; }
}

# tools_in SCRIPT NAME BUILD...: tools, the executable NAME of each BUILD in turn.
tools_in() {
  local script=$1 name=$2 b t
  shift 2
  tools=()
  for b in "$@"; do
    t=$(find_tool "$b" "$name")
    [[ -n "$t" ]] || { echo "$script: $name not built in $b" >&2; exit 1; }
    tools+=("$t")
  done
}
