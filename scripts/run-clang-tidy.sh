#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) over our own sources and tools,
# with the compile commands of a configured build; any finding fails.
#   usage: run-clang-tidy.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=${1:?usage: run-clang-tidy.sh BUILD_DIR}
if [[ ! -f $build_dir/compile_commands.json ]]; then
    echo "run-clang-tidy: no compile_commands.json in $build_dir (configure it first)" >&2
    exit 1
fi

mapfile -t files < <(cd "$repo_root" && find source apps tools -name '*.cpp' | sort)
# run-clang-tidy takes the files as patterns over the compile database; the
# full paths match only our own entries.
run-clang-tidy-14 -p "$build_dir" -j "$jobs" -quiet "${files[@]/#/$repo_root/}" >"$build_dir/clang-tidy.log" 2>&1 || {
    grep -E -A3 'error:|warning:' "$build_dir/clang-tidy.log" | grep -v '^--$' >&2 || cat "$build_dir/clang-tidy.log" >&2
    echo "run-clang-tidy: findings above (whole log: $build_dir/clang-tidy.log)" >&2
    exit 1
}
echo "run-clang-tidy: ${#files[@]} files, no findings"
