#!/usr/bin/env bash
# Installs the Debian packages that building and testing Vorlane needs; does nothing when all are
# present and never asks a question.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev libpugixml-dev libcli11-dev nlohmann-json3-dev pkg-config
  libhyperscan-dev libhyperscan5 libnetfilter-queue-dev libmnl-dev
  tcpreplay iproute2 iptables jq curl python3 util-linux
  rapidjson-dev nettle-dev python3-jsonschema tshark
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
