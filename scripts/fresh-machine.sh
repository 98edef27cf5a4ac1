#!/usr/bin/env bash
# Tries the README's two commands as a new user would, on a fresh minimal
# Debian (debootstrap's minbase) with the project copied in and no .git:
#   sudo bash scripts/fresh-machine.sh [SUITE]
# Makes the system under build/fresh-machine/root (SUITE: this machine's
# Debian release by default, else bookworm), puts `git archive HEAD` in
# /work/zembrik and the tile corpus of ../shared in /work/shared, then runs
#   bash scripts/sample.sh
#   bash scripts/test.sh
# there as root (which installs what each step needs through apt), each
# command's output in build/fresh-machine/*.log and its time printed. Run
# it before each release (it takes a while: the system, then every test
# stage); CI does not. Needs root (debootstrap, chroot, mounts) and the
# Debian mirror of this machine's apt sources (ZEMBRIK_MIRROR overrides it).
# Only what HEAD holds is copied: commit first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
need_packages debootstrap git
root=$PWD
suite=${1:-$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")}
suite=${suite:-bookworm}
# The first Debian mirror of apt's sources (one-line or deb822 form).
mirror=${ZEMBRIK_MIRROR:-$( (cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
  2>/dev/null || true) | grep -v '^ *#' | grep -o -E 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ')}
mirror=${mirror:-http://deb.debian.org/debian}
work=$root/build/fresh-machine
system=$work/root

# Unmounts what this script mounted in the system, innermost first.
unmount_all() {
  local m
  for m in $(findmnt -rn -o TARGET | grep -F "$system/" | sort -r); do umount -l "$m" 2>/dev/null || true; done
}
trap unmount_all EXIT
unmount_all
if [ -d "$system" ]; then
  # Never into what is still mounted there.
  if findmnt -rn -o TARGET | grep -qF "$system/"; then echo "mounts left under $system; not removing it" >&2; exit 1; fi
  rm -rf --one-file-system "$system"
fi
mkdir -p "$system"

printf '==== debootstrap --variant=minbase %s from %s\n' "$suite" "$mirror"
start=$(date +%s)
debootstrap --variant=minbase "$suite" "$system" "$mirror" >"$work/debootstrap.log" 2>&1 \
  || { tail -n 20 "$work/debootstrap.log"; exit 1; }
echo "system made in $(($(date +%s) - start)) s"
cp /etc/resolv.conf "$system/etc/resolv.conf"

mkdir -p "$system/work/zembrik" "$system/work/shared"
git archive HEAD | tar -x -C "$system/work/zembrik"
cp -a "${ZEMBRIK_CORPUS_DIR:-$root/../shared/corpus}" "$system/work/shared/corpus"

mount -t proc proc "$system/proc"
mount -t sysfs sysfs "$system/sys"
mount --rbind /dev "$system/dev"
mount --make-rslave "$system/dev"

# Where this machine reaches the registries through a proxy with a
# certificate of its own (NODE_EXTRA_CA_CERTS or SSL_CERT_FILE names the
# bundle that holds it), the system gets that bundle for npm too, so that
# it reaches the npm registry as this machine does; a fresh Debian trusts
# only Debian's certificates.
extra_env=()
host_ca=${NODE_EXTRA_CA_CERTS:-${SSL_CERT_FILE:-}}
if [ -n "$host_ca" ] && [ -f "$host_ca" ]; then
  cp "$host_ca" "$system/etc/host-ca-certificates.crt"
  extra_env=(NODE_EXTRA_CA_CERTS=/etc/host-ca-certificates.crt npm_config_cafile=/etc/host-ca-certificates.crt)
fi

status=0
for command in "bash scripts/sample.sh" "bash scripts/test.sh"; do
  log=$work/$(echo "$command" | sed 's|.*/||; s|\.sh.*||').log
  printf '==== %s (log: %s)\n' "$command" "$log"
  start=$(date +%s)
  if chroot "$system" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb "${extra_env[@]}" \
    bash -c "cd /work/zembrik && $command" >"$log" 2>&1; then
    echo "passed in $(($(date +%s) - start)) s"
  else
    echo "FAILED after $(($(date +%s) - start)) s; its last lines:"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
