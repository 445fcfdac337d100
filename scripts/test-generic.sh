#!/usr/bin/env bash
# The whole test suite in the generic build: the portable loops that other processors get,
# without the x86-64 vector builds (KESTO_GENERIC). Run after scripts/test.sh, which
# installs what is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror="-DKESTO_WERROR=${KESTO_WERROR:-OFF}"
cmake -S . -B build-generic -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" -DKESTO_GENERIC=ON -DKESTO_BENCH=OFF >/dev/null
cmake --build build-generic -j "$jobs"
ctest --test-dir build-generic --output-on-failure -j "$jobs" --no-tests=error --timeout 1500
