#!/usr/bin/env bash
# Installs what tovrin needs on a fresh Debian machine and builds the package
# into the virtual environment .venv (CPython 3.12). Sourced by the other scripts.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
DEBS="build-essential cmake ninja-build libeigen3-dev libspectra-dev nlohmann-json3-dev libosmium2-dev \
libprotozero-dev libexpat1-dev libbz2-dev zlib1g-dev osmium-tool osmctools doctest-dev"
missing=""
for p in $DEBS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

find_python312() {
  for c in python3.12 "$(command -v pyenv >/dev/null 2>&1 && pyenv root)/versions/"3.12*/bin/python3.12 \
           "$HOME"/.pyenv/versions/3.12*/bin/python3.12 /usr/local/bin/python3.12 /usr/bin/python3.12; do
    if [ -n "$c" ] && command -v "$c" >/dev/null 2>&1 && "$c" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
      command -v "$c"; return 0
    fi
  done
  return 1
}
PY312="$(find_python312)" || { echo "CPython 3.12 not found (install it, e.g. with pyenv)" >&2; exit 1; }

if [ ! -x .venv/bin/python ]; then "$PY312" -m venv .venv; fi
VPY="$ROOT/.venv/bin/python"
"$VPY" -m pip install -q --upgrade pip
"$VPY" -m pip install -q "scikit-build-core>=0.10" "pybind11==2.13.6" numpy
"$VPY" -m pip install -q --no-build-isolation ".[test]"
