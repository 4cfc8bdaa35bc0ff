#!/usr/bin/env bash
# Installs everything the build, the tests and the sample job use, on a fresh Debian 12 machine.
# Run as root; running it again changes nothing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (or through sudo)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# The Vulkan driver must come from bookworm-backports (bookworm's own Mesa lacks descriptor indexing
# and ray query). Derive the backports entry from the machine's own Debian source, so it uses
# whatever mirror this machine is set up with.
backports=/etc/apt/sources.list.d/bookworm-backports.sources
if [ ! -f "$backports" ]; then
  src=""
  for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -qE '^Suites:.*\bbookworm\b' "$f"; then src=$f; break; fi
  done
  if [ -n "$src" ]; then
    # Take the first stanza whose suites include plain "bookworm".
    awk -v RS= '/Suites:[^\n]*bookworm( |\n|$)/ && !done { print; done=1 }' "$src" \
      | sed -E 's/^Suites:.*/Suites: bookworm-backports/' > "$backports.tmp"
    mv "$backports.tmp" "$backports"
  elif [ -f /etc/apt/sources.list ] && grep -qE '^deb .* bookworm( |$)' /etc/apt/sources.list; then
    grep -E '^deb .* bookworm( |$)' /etc/apt/sources.list | head -n 1 \
      | sed -E 's/ bookworm( |$)/ bookworm-backports\1/' > /etc/apt/sources.list.d/bookworm-backports.list
  else
    echo "install-deps: no Debian bookworm source found to derive bookworm-backports from" >&2
    exit 1
  fi
fi

apt-get update

apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  clang \
  libvulkan-dev vulkan-validationlayers vulkan-tools glslang-tools glslang-dev spirv-tools libshaderc-dev \
  libmimalloc-dev libtbb-dev libfmt-dev libexpected-dev nlohmann-json3-dev \
  libsdl2-dev libimgui-dev libpng-dev zlib1g-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  util-linux iproute2 darkplaces-server quakespasm

apt-get install -y --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
