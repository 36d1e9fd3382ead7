# Sourced by the build benchmarks: a fresh clone of this repository at one
# commit, under OUT/COMMIT, configured for a Release build without the
# compiler cache. Sets `dir` to the clone.
#   clean_checkout COMMIT OUT [COMMAND PREFIX...]
# The prefix (such as taskset -c 0,1) is put before the configure step.
clean_checkout() {
  local commit=$1 out=$2
  shift 2
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  dir=$out/$commit
  rm -rf "$dir"
  mkdir -p "$out"
  git clone -q "$repo" "$dir"
  git -C "$dir" checkout -q "$commit"
  export CCACHE_DISABLE=1
  "$@" cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
}
