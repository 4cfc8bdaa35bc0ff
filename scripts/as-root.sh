#!/usr/bin/env bash
# Runs the dependency install as root: directly when we are root, through sudo otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  bash "$root/scripts/install-deps.sh"
else
  sudo bash "$root/scripts/install-deps.sh"
fi
