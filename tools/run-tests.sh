#!/usr/bin/env bash
# Runs the whole test suite: a normal build, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the tests where
# threads meet (Stress*) built with ThreadSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/tools/install-deps.sh"

# The host-level editor test opens a real window: give it an X server.
display_number=99
while [[ -e "/tmp/.X11-unix/X$display_number" || -e "/tmp/.X$display_number-lock" ]]; do
    display_number=$((display_number + 1))
done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=":$display_number"
for _ in $(seq 50); do
    [[ -e "/tmp/.X11-unix/X$display_number" ]] && break
    sleep 0.1
done

echo "== Release build"
configure_and_build "$repo_root/build/release"
ctest --test-dir "$repo_root/build/release" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_and_build "$repo_root/build/asan" -DKELVO_SANITIZE=address -DKELVO_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$repo_root/tests/lsan.supp" \
    ctest --test-dir "$repo_root/build/asan" --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build (threads meeting)"
configure_and_build "$repo_root/build/tsan" -DKELVO_SANITIZE=thread -DKELVO_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$repo_root/tests/tsan.supp" \
    ctest --test-dir "$repo_root/build/tsan" --output-on-failure -j "$jobs" -R '^Stress'
