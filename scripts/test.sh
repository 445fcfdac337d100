#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: the normal
# build, then the same tests, the window tests included, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# CI turns warnings into errors (KESTO_WERROR=ON).
werror="-DKESTO_WERROR=${KESTO_WERROR:-OFF}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --no-tests=error --timeout 1500

# The window tests too: the Qt programs are built and their tests run offscreen (the OpenGL
# ones under xvfb-run, which their CTest commands start). Findings inside Qt itself are
# suppressed, each with its reason, in scripts/sanitizer/.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror" \
  -DKESTO_SANITIZE=ON -DKESTO_GUI=ON -DKESTO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
supp="$PWD/scripts/sanitizer"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$supp/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --no-tests=error --timeout 1500
