#!/usr/bin/env bash
# Installs what tovrin needs on a fresh Debian machine and builds the package
# into the virtual environment .venv (CPython 3.12). Sourced by the other scripts.
# Each phase says so as it starts. What package managers and compilers print
# goes to a log in build/logs instead (a build shows its [n/N] progress as it
# goes), and a failing step shows the end of its log and stops the script with
# the step's exit status.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
LOGS="$ROOT/build/logs"
mkdir -p "$LOGS"

phase() { printf '==> %s\n' "$*"; }

# show_progress: reads a build's output and prints its ninja progress lines
# ([n/N]) at each tenth of the way and at least once a minute, and a line
# after each minute without a new step, so a long build is seen to move.
# CMake's look at its own build files before every build (ninja's [0/N] line,
# and CMake running itself again) is not progress of the build: not shown.
show_progress() {
  local line="" part="" rc n total="" pct tenth=-1 latest="" last_step=$SECONDS last_shown=$SECONDS
  while :; do
    rc=0
    IFS= read -r -t 60 line || rc=$?
    if [ "$rc" -gt 128 ]; then
      # No whole line for a minute: keep what came of one and say the build still runs.
      part+=$line
      if [ -n "$latest" ]; then
        printf '    %s, still building (%s s on this step)\n' "$latest" "$((SECONDS - last_step))"
        last_shown=$SECONDS
      fi
      continue
    fi
    line=$part$line
    part=""
    if [[ $line =~ ^[[:space:]]*\[([0-9]+)/([0-9]+)\][[:space:]]*(.*)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] &&
       [ "${BASH_REMATCH[2]}" -gt 0 ] && [[ ${BASH_REMATCH[3]} != "Re-running CMake"* ]]; then
      n=${BASH_REMATCH[1]}
      if [ "${BASH_REMATCH[2]}" != "$total" ]; then total=${BASH_REMATCH[2]}; tenth=-1; fi
      pct=$((100 * n / total))
      latest="[$n/$total] $pct %"
      last_step=$SECONDS
      if [ "$((pct / 10))" -gt "$tenth" ] || [ "$((SECONDS - last_shown))" -ge 60 ]; then
        printf '    %s\n' "$latest"
        tenth=$((pct / 10))
        last_shown=$SECONDS
      fi
    fi
    [ "$rc" = 0 ] || break
  done
}

# quietly LOG COMMAND...: runs COMMAND with its output in $LOGS/LOG.
# building LOG COMMAND...: the same for a build, showing its progress as it goes.
quietly() { logged "$1" false "${@:2}"; }
building() { logged "$1" true "${@:2}"; }
logged() {
  local log="$LOGS/$1" progress="$2"
  shift 2
  local status=0
  if [ "$progress" = true ]; then
    # The status is the command's own, not that of the pipe's other ends.
    "$@" 2>&1 | tee "$log" | show_progress || status=${PIPESTATUS[0]}
  else
    "$@" >"$log" 2>&1 || status=$?
  fi
  if [ "$status" != 0 ]; then
    printf '\nFAILED (exit status %s): %s\nLast lines of %s:\n' "$status" "$*" "$log" >&2
    tail -n 60 "$log" >&2
    exit "$status"
  fi
}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
# libomp5-14 is LLVM's OpenMP runtime, for the tests that run the module on it in place of GNU's.
DEBS="build-essential cmake ninja-build libeigen3-dev libspectra-dev nlohmann-json3-dev libosmium2-dev \
libprotozero-dev libexpat1-dev libbz2-dev zlib1g-dev osmium-tool osmctools doctest-dev libomp5-14"
missing=""
for p in $DEBS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  phase "System packages: installing$missing with apt-get (a minute or two)"
  quietly apt-update.log $SUDO apt-get update -qq
  # After sudo, which would drop the variable from the environment it is given.
  quietly apt-install.log $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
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
building build.log "$VPY" -m pip install -v --no-build-isolation ".[test]"
