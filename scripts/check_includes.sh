#!/usr/bin/env bash
# Compiles every source file and every header on its own, outside the unity
# batches of the build, and fails on any error or warning: a file that builds
# only because a neighbour in its batch included what it uses fails here.
# Only the compiler's front end runs (-fsyntax-only), so the check costs a
# fraction of a build without batches.
# Usage: check_includes.sh [BUILD_DIR [PATTERN]]
#   BUILD_DIR defaults to build/includes; PATTERN (an extended regular
#   expression) limits the check to the files whose path matches it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build/includes}
pattern=${2:-}

# A configuration without batches, benchmarks included, so that the build's
# compile commands name one source file each.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_UNITY_BUILD=OFF \
  -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON >/dev/null
cd "$dir"

# Each C++ compile command, without the compiler cache (it stores no result of
# a syntax check) and without its dependency file, whose folder ninja makes.
commands=$(ninja -t commands | grep -E ' -c [^ ]+\.cpp$' |
  sed -E 's#^[^ ]*ccache ##; s# -MD -MT [^ ]+ -MF [^ ]+##')
[ -n "$commands" ] || { echo "check_includes: no compile commands found" >&2; exit 1; }

# A header whose source of the same name includes it first is checked with
# that source. Any other is checked with the flags of a source in its folder,
# else of the widest library user there is (the end-to-end tests), as a
# translation unit that includes nothing else.
jobs=()
while IFS= read -r command; do
  [[ -z $pattern || ${command##* -c } =~ $pattern ]] || continue
  jobs+=("$command -fsyntax-only -Werror")
done <<<"$commands"
fallback=$(grep -m1 -E ' -c [^ ]*/tests/e2e/' <<<"$commands" || head -n1 <<<"$commands")
while IFS= read -r header; do
  header=${header#./}
  [[ -z $pattern || $header =~ $pattern ]] || continue
  folder=$(dirname "$header")
  base=${header%.h}
  if [[ -z $pattern || $root/$base.cpp =~ $pattern ]] && [ -f "$root/$base.cpp" ] &&
     grep -qF " -c $root/$base.cpp" <<<"$commands" &&
     [ "$(grep -m1 '^#include' "$root/$base.cpp")" == "#include \"$header\"" ]; then
    continue
  fi
  flags=$(grep -m1 -E " -c $root/$folder/[^/]+\.cpp$" <<<"$commands" || echo "$fallback")
  flags=$(sed -E 's# -o [^ ]+ -c [^ ]+$##' <<<"$flags")
  jobs+=("echo '#include \"$header\"' | $flags -x c++ -fsyntax-only -Werror - || { echo \"(the header $header on its own)\" >&2; exit 1; }")
done < <(cd "$root" && find internal tests bench -name '*.h' | sort)

((${#jobs[@]} > 0)) || { echo "check_includes: no file matches $pattern" >&2; exit 1; }
printf '%s\0' "${jobs[@]}" |
  xargs -0 -P "$(nproc)" -n 1 sh -c 'eval "$1"' check || {
  echo "check_includes: a file does not compile on its own (above)" >&2
  exit 1
}
echo "check_includes: ${#jobs[@]} sources and headers compile on their own"
