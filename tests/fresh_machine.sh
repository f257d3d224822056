#!/usr/bin/env bash
# A newcomer's machine: a minimal Debian root (debootstrap --variant=minbase) given exactly the
# packages the README names, in which a plain user runs the README's two commands on a copy of
# this tree. A step the README leaves out fails here rather than on a user's first try.
# Usage: tests/fresh_machine.sh [FOLDER]   (as root; FOLDER defaults to build/fresh-machine)
# Exit 77: no debootstrap, or not root (skipped).
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
folder=$(realpath -m "${1:-$tree/build/fresh-machine}")
suite=${TARVELON_FRESH_SUITE:-bookworm}
mirror=${TARVELON_FRESH_MIRROR:-http://deb.debian.org/debian}

command -v debootstrap >/dev/null || { echo "skipped: no debootstrap (Debian: debootstrap)"; exit 77; }
((EUID == 0)) || { echo "skipped: making a Debian root needs root"; exit 77; }

# What the README says a newcomer needs, and its two commands (its first two indented lines).
packages=$(sed -n 's/.*(Debian: `\([^`]*\)`).*/\1/p' "$tree/README.md" | head -1)
mapfile -t commands < <(sed -n '1,8{s/^    \(cmake .*\)$/\1/p}' "$tree/README.md")
[[ -n $packages && ${#commands[@]} == 2 ]] || { echo "README: no package list or not two commands"; exit 1; }
echo "packages: $packages"
printf 'command: %s\n' "${commands[@]}"

root=$folder/root
mounted=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_into() { # mount_into SOURCE TARGET [OPTIONS...]
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  mounted+=("$2")
}

# The base root is made once per folder; the packages and the tree are put in afresh each time.
if [[ ! -f $folder/base.done ]]; then
  rm -rf "$root"
  mkdir -p "$folder"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$folder/debootstrap.log" 2>&1 ||
    { tail -20 "$folder/debootstrap.log"; exit 1; }
  touch "$folder/base.done"
fi
mount_into proc "$root/proc" -t proc
mount_into /dev "$root/dev" --bind
mount_into devpts "$root/dev/pts" -t devpts -o newinstance,ptmxmode=0666
mount_into /sys "$root/sys" --rbind
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
# shellcheck disable=SC2086 # the README's list, word by word
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $packages >"$folder/apt.log" 2>&1 ||
  { tail -20 "$folder/apt.log"; exit 1; }

# A plain user, as a newcomer is, with a copy of the tree as git holds it (no build folders).
in_root sh -c 'id newcomer >/dev/null 2>&1 || useradd -m newcomer'
rm -rf "$root/home/newcomer/tarvelon"
mkdir -p "$root/home/newcomer/tarvelon"
(cd "$tree" && git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -xf - -C "$root/home/newcomer/tarvelon"
in_root chown -R newcomer: /home/newcomer/tarvelon

status=0
for i in 0 1; do
  echo "=== command $((i + 1)) on a fresh Debian root: ${commands[i]}"
  rm -rf "$root/home/newcomer/tarvelon/build"
  start=$SECONDS
  chroot --userspec=newcomer:newcomer "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/newcomer LANG=C.UTF-8 \
    sh -c "cd /home/newcomer/tarvelon && ${commands[i]}" >"$folder/command$((i + 1)).log" 2>&1 || status=$?
  echo "status $status after $((SECONDS - start)) s"
  tail -15 "$folder/command$((i + 1)).log"
  ((status == 0)) || { echo "command $((i + 1)) failed on a fresh machine with only: $packages"; exit 1; }
done
echo "both README commands pass on a fresh Debian root with only: $packages"
