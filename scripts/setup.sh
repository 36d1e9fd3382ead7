#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the server need,
# and a Node.js recent enough for the browser tests. Needs root (or sudo) when a
# package is missing. Safe to run again: what is already present is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libsqlite3-dev libcurl4-openssl-dev
  librestinio-dev libasio-dev libfmt-dev libhttp-parser-dev
  nlohmann-json3-dev libssl-dev libcrypt-dev libyaml-cpp-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  iputils-ping wrk curl sqlite3 procps iproute2
  chromium fonts-wqy-microhei
)

# Node.js and npm come from Debian unless the machine already has them (a
# Node.js of another origin may be installed, and Debian's npm would replace it).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian 12's Node.js is 18.20; the browser tests need 20.10 or later.
source scripts/node.sh
if ! velmora_use_node; then
  (cd scripts/node && npm ci --no-audit --no-fund --loglevel=error)
  velmora_use_node || { echo "setup: no Node.js 20.10 or later after installing scripts/node" >&2; exit 1; }
fi
