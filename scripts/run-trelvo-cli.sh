#!/usr/bin/env bash
# Builds trelvo-run (installing the few Debian packages it needs, no Qt) and runs it with
# the arguments given: `bash scripts/run-trelvo-cli.sh train --input ... --output ...`.
# Needs no display. The build's messages go to standard error, so that standard output
# holds only the run's log; the exit code is trelvo-run's.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++ libgtest-dev libpugixml-dev libcli11-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run-trelvo-cli: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build="${TRELVO_CLI_BUILD_DIR:-build-cli}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTO_GUI=OFF -DKESTO_BENCH=OFF >/dev/null
cmake --build "$build" --target trelvo-run >&2
exec "$build/Trelvo/runner/trelvo-run" "$@"
