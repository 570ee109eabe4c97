#!/usr/bin/env bash
# Runs the whole test suite: the formatting check, a normal build, then the
# same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, then
# the tests where threads meet (Stress*) built with ThreadSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/scripts/install-deps.sh"

# The host-level editor test opens a real window: give it an X server of its
# own, whatever display the machine has or lacks. Xvfb picks a free display
# number itself and writes it to the given descriptor once it accepts clients.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 600); do
    [[ -s $display_file ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s $display_file ]]; then
    echo "run-tests: the X server (Xvfb) did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$display_file")"
unset XAUTHORITY

echo "== Formatting"
mkdir -p "$repo_root/build"
bash "$repo_root/scripts/check-format.sh"

# Our own code builds without a warning (-Werror for our targets only).
strict=(-DKELVO_WARNINGS_AS_ERRORS=ON)

echo "== Release build"
configure_and_build "$repo_root/build/release" "${strict[@]}"
ctest --test-dir "$repo_root/build/release" --output-on-failure -j "$jobs"

echo "== clang-tidy"
bash "$repo_root/scripts/run-clang-tidy.sh" "$repo_root/build/release"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build "$repo_root/build/asan" "${strict[@]}" -DKELVO_SANITIZE=address -DKELVO_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$repo_root/tests/lsan.supp" \
    ctest --test-dir "$repo_root/build/asan" --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build (threads meeting)"
configure_and_build "$repo_root/build/tsan" "${strict[@]}" -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$repo_root/tests/tsan.supp" \
    ctest --test-dir "$repo_root/build/tsan" --output-on-failure -j "$jobs" -R '^Stress'
