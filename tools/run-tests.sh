#!/usr/bin/env bash
# Runs the whole test suite: a normal build, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the tests where
# threads meet (Stress*) built with ThreadSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/tools/install-deps.sh"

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
