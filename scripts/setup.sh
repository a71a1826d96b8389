#!/usr/bin/env bash
# Installs what tovrin needs on a fresh Debian machine and builds the package
# into the virtual environment .venv (CPython 3.12). Sourced by the other scripts.
# Each phase says so as it starts. What package managers and compilers print
# goes to a log in build/logs instead, and a failing step shows the end of its
# log and stops the script with the step's exit status.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
LOGS="$ROOT/build/logs"
mkdir -p "$LOGS"

phase() { printf '==> %s\n' "$*"; }

# quietly LOG COMMAND...: runs COMMAND with its output in $LOGS/LOG.
quietly() {
  local log="$LOGS/$1"
  shift
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    printf '\nFAILED (exit status %s): %s\nLast lines of %s:\n' "$status" "$*" "$log" >&2
    tail -n 60 "$log" >&2
    exit "$status"
  fi
}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
DEBS="build-essential cmake ninja-build libeigen3-dev libspectra-dev nlohmann-json3-dev libosmium2-dev \
libprotozero-dev libexpat1-dev libbz2-dev zlib1g-dev osmium-tool osmctools doctest-dev"
missing=""
for p in $DEBS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  phase "System packages: installing$missing with apt-get (a minute or two)"
  quietly apt-update.log $SUDO apt-get update -qq
  quietly apt-install.log env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
else
  phase "System packages: all present"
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

phase "Virtual environment .venv: pip, the build tools and NumPy"
if [ ! -x .venv/bin/python ]; then quietly venv.log "$PY312" -m venv .venv; fi
VPY="$ROOT/.venv/bin/python"
quietly pip-upgrade.log "$VPY" -m pip install -q --upgrade pip
quietly pip-tools.log "$VPY" -m pip install -q "scikit-build-core>=0.10" "pybind11==2.13.6" numpy

phase "Building the extension and installing it with the test extras into .venv (about 3 minutes on 8 cores the first time, seconds when nothing changed)"
quietly build.log "$VPY" -m pip install -v --no-build-isolation ".[test]"
