#!/usr/bin/env bash
# Checks that our C++ sources are formatted as .clang-format says (run by the
# test command); prints the files that are not. To format them:
#   clang-format-14 -i FILE...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

mapfile -t files < <(cd "$repo_root" && find source apps tools tests bench \( -name '*.cpp' -o -name '*.h' \) | sort)
cd "$repo_root"
if ! clang-format-14 --dry-run --Werror "${files[@]}" 2>"$repo_root/build/clang-format.log"; then
    grep -E '^[^[:space:]][^:]*:[0-9]+:[0-9]+: ' "$repo_root/build/clang-format.log" | cut -d: -f1 | sort -u \
        | sed 's/^/not formatted: /' >&2
    echo "check-format: run clang-format-14 -i on the files above" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
