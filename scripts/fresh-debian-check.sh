#!/usr/bin/env bash
# Runs the README's two commands as a new user would: on a minimal Debian 12 root made in a scratch
# folder (debootstrap --variant=minbase bookworm from the Debian registry), in a clean clone of this
# repository's HEAD with nothing beside it. Needs root, the network to the Debian registry, and a few
# GB of disk; takes a while (the second command is the whole CI).
# Usage: sudo scripts/fresh-debian-check.sh [SCRATCH]   (default: a new folder under /var/tmp; the root
# made in it is removed at the end unless VORLANE_KEEP_ROOT=1)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
step() { printf '\n==== %s ====\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root (debootstrap, chroot and mounts need it)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  step "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

scratch=${1:-$(mktemp -d /var/tmp/vorlane-fresh.XXXXXX)}
rootfs=$scratch/root
if [ -e "$rootfs" ]; then
  echo "$rootfs exists: name a new scratch folder" >&2
  exit 1
fi
mkdir -p "$scratch"
cleanup() {
  # the mounts live in the private mount namespaces below and are gone with them
  if [ "${VORLANE_KEEP_ROOT:-0}" != 1 ]; then
    rm -rf --one-file-system "$rootfs" "$scratch/debootstrap.log"
    rmdir "$scratch" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The README's first block: the build-and-run command, then the test command.
mapfile -t commands < <(sed -n '/^```sh$/,/^```$/{/^```/d;p}' "$repo/README.md" | head -n 2)
if [ ${#commands[@]} -ne 2 ]; then
  echo "README.md does not start with its two commands" >&2
  exit 1
fi

step "minimal Debian 12 root in $rootfs"
debootstrap --variant=minbase bookworm "$rootfs" >"$scratch/debootstrap.log" 2>&1 ||
  { tail -n 30 "$scratch/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# the host's apt settings (proxies, date checks of a registry snapshot), not its package sources
if [ -d /etc/apt/apt.conf.d ]; then cp -r /etc/apt/apt.conf.d/. "$rootfs/etc/apt/apt.conf.d/"; fi

commit=$(git -C "$repo" rev-parse HEAD)
step "clean clone of $commit"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes in $repo are not part of the check"
fi
mkdir -p "$rootfs/src"
git clone --quiet --no-checkout "$repo" "$rootfs/src/vorlane"
git -C "$rootfs/src/vorlane" checkout --quiet "$commit"
git -C "$rootfs/src/vorlane" remote remove origin  # nothing points back at the checkout
ls -A "$rootfs/src"

# Runs COMMAND as root in the new root, in the clone, with a plain environment. A mount namespace of
# its own holds the root (bound onto itself) and the kernel file systems: proc, sys, dev with devpts
# and shm, a fresh /run (where `ip netns` keeps its namespaces) and /tmp.
in_root() {  # [--net], command
  local options=() network=host
  if [ "$1" = --net ]; then options=(--net); network=own; shift; fi
  unshare --mount --propagation private "${options[@]}" bash -euo pipefail -c '
    rootfs=$1; command=$2; network=$3
    mount --bind "$rootfs" "$rootfs"  # a mount point of its own, as `ip netns exec` needs for /
    mount -t proc proc "$rootfs/proc"
    mount -t sysfs sysfs "$rootfs/sys"
    mount --rbind /dev "$rootfs/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$rootfs/dev/shm"
    mount -t tmpfs -o mode=755 tmpfs "$rootfs/run"
    mkdir -p "$rootfs/run/netns" "$rootfs/run/lock"
    mount -t tmpfs -o mode=1777 tmpfs "$rootfs/tmp"
    if [ "$network" = own ]; then ip link set lo up; fi
    exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 TERM=dumb CI=true chroot "$rootfs" bash -c "cd /src/vorlane && $command" </dev/null
  ' in_root "$rootfs" "$1" "$network"
}

step "README command 1: ${commands[0]}"
start=$SECONDS
in_root "${commands[0]}"
echo "command 1 passed in $((SECONDS - start)) s"
objects=$(find "$rootfs/src/vorlane/build" -name '*.o' | wc -l)
echo "command 1 built $objects objects"

# The test command in a network namespace of its own: its namespaces, veth pairs and firewall rules
# cannot meet the host's (setup.sh has nothing left to install by then).
step "README command 2: ${commands[1]}"
start=$SECONDS
in_root --net "${commands[1]}"
echo "command 2 passed in $((SECONDS - start)) s"

step "both README commands passed on a fresh Debian 12 root"
