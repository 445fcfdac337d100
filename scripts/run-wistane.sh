#!/usr/bin/env bash
# Builds Wistane (installing the Debian packages it needs) and starts it. Wistane needs a
# display: without one it says so and exits with a non-zero code; on a machine without
# a graphical session, run this script under xvfb-run to get a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${WISTANE_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target wistane -j "$(nproc)"
exec "$build/Wistane/wistane"
