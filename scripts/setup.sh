#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Vorlane needs, and every program that the
# build, the scripts and the tests call; does nothing when all are present and never asks a question.
set -euo pipefail

packages=(
  # build: compilers, build tools (make for the install test's host project), formatter
  cmake ninja-build make g++ clang libclang-rt-14-dev clang-format-14 pkg-config binutils
  # llvm-symbolizer: the clang sanitizers name functions and lines in their reports (and their
  # suppressions, which match function names, work) only with it
  llvm
  # libraries of the engine, the host side and the CLI
  libhyperscan-dev libhyperscan5 libpcap-dev libpugixml-dev libcli11-dev nlohmann-json3-dev
  libnetfilter-queue-dev libmnl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # programs the scripts and tests run (git ls-files, setpriv, namespaces, replays, JSON, fuzz seeds)
  git coreutils util-linux procps iproute2 iptables tcpreplay jq curl python3
  # the event writer (streamed JSON, Community ID) and its checks (EVE schema, Wireshark's flow hash)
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
