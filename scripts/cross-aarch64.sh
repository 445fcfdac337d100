#!/usr/bin/env bash
# The libraries without a window and their tests, built with Debian's cross compiler for
# 64-bit ARM and run under qemu's user-mode emulator: the portable code of the hot loops
# (no x86 vector builds) on another processor. Installs what it needs (root, Debian 12).
#
# Under the emulator the slow tests whose subject the native runs cover already are left
# out (EXCLUDE below): the 10^8-argument exponential comparison, the reproducibility runs
# of the statistics and NIPALS at map size, and the tests named Slow (the real solubility
# training); every other test runs, the bit-for-bit comparisons of every kernel with the
# plain loops included.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64-static >/dev/null || need+=(qemu-user-static)
for p in libgtest-dev:arm64 libpugixml-dev:arm64; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "cross-aarch64: missing packages (${need[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

jobs=${JOBS:-$(nproc)}
werror="-DKESTO_WERROR=${KESTO_WERROR:-OFF}"
cmake -S . -B build-aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/cross/aarch64-linux-gnu.cmake" \
  -DKESTO_GUI=OFF -DKESTO_BENCH=OFF >/dev/null
cmake --build build-aarch64 -j "$jobs"
EXCLUDE='OwnExp\.AgreesWithItselfAndWithinOneUlpOfTheLibrary|Reproducibility\.|\.Slow'
ctest --test-dir build-aarch64 --output-on-failure -j "$jobs" --no-tests=error --timeout 1200 -E "$EXCLUDE"
