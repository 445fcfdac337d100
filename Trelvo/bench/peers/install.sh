#!/bin/sh
# The peers' Debian packages: numpy on OpenBLAS (not the reference BLAS), threadpoolctl,
# PyTorch. As root; installing again changes nothing.
set -e
if [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: run as root (apt-get)" >&2
  exit 1
fi
PKGS="python3-numpy python3-torch python3-threadpoolctl libopenblas0-pthread"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
# numpy takes the BLAS of the alternatives system: OpenBLAS once it is installed.
/usr/bin/python3 - <<'PY'
import threadpoolctl, numpy
blas = [i for i in threadpoolctl.threadpool_info() if i.get("user_api") == "blas"]
print("numpy BLAS:", blas[0]["internal_api"] if blas else None, blas[0].get("version") if blas else "")
PY
