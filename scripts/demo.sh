#!/usr/bin/env bash
# Installs, builds and runs the main job on the bundled Luxembourg network.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"
phase "The main job on the Luxembourg network (examples/luxembourg.py)"
"$VPY" examples/luxembourg.py "$@"
