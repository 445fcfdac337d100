#!/usr/bin/env bash
# Builds Quilmor (installing the Debian packages it needs) and starts it. Quilmor needs a
# display with OpenGL 3.3 (Mesa's software renderer will do): without a display it says so
# and exits with code 1; on a machine without a graphical session, run this script under
# xvfb-run -a -s "-screen 0 1280x1024x24" to get a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${QUILMOR_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quilmor -j "$(nproc)"
exec "$build/Quilmor/quilmor"
