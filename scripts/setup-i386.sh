#!/usr/bin/env bash
# Unpacks Debian's i386 PoCL and Oclgrind, with the i386 libraries they need,
# into one directory shared by every clone of the project, so that the 32-bit
# oclKNearest2 runs on real 32-bit OpenCL. Their clang and binutils packages
# cannot be installed beside the amd64 ones, so nothing is installed: the
# packages are fetched with `apt-get download` (which checks them against the
# signed archive indexes) and unpacked with `dpkg-deb -x`.
#
#   OCLBENCH_I386_ROOT  the directory (default /var/cache/oclbench/i386)
#
# Layout: the unpacked packages, vendors/pocl.icd and vendors/oclgrind.icd
# naming the unpacked ICD libraries, packages.txt (what was unpacked) and the
# marker .complete, written last. With the marker present nothing is done.
# Where the packages cannot be fetched it says so in one line and exits 0.
set -euo pipefail

root=${OCLBENCH_I386_ROOT:-/var/cache/oclbench/i386}
marker=.complete
top_packages=(pocl-opencl-icd oclgrind)

[ -e "$root/$marker" ] && exit 0

skip() {
  echo "setup-i386: $* (the 32-bit oclKNearest2 tests will be skipped)"
  exit 0
}

# The tree moves into place whole, so a directory without the marker is not
# one of ours: an empty one is replaced, anything else is left alone.
if [ -e "$root" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
  skip "$root exists and is not a complete tree; remove it to make one"
fi

# The closure as apt's own resolver computes it: an install simulated with
# i386 as the only architecture and an empty package database, so every
# dependency is resolved once (first workable alternative, virtual packages
# to their provider). Lines: "name arch version".
resolve_closure() {
  apt-get -s -qq --no-install-recommends \
    -o APT::Architecture=i386 -o APT::Architectures::=i386 \
    -o Dir::State::status=/dev/null \
    install "${top_packages[@]}" |
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*\[\([a-z0-9]*\)\])$/\1 \3 \2/p'
}

# The i386 packages the host already has installed (libc6:i386, the i386
# OpenCL loader, ...): the host's copies serve, so they are not unpacked.
host_i386_packages() {
  dpkg-query -W -f '${Package} ${Architecture} ${db:Status-Status}\n' 2>/dev/null |
    awk '$2 == "i386" && $3 == "installed" { print $1 }'
}

# The i386 indexes are missing right after `dpkg --add-architecture i386`.
if ! apt-cache show pocl-opencl-icd:i386 >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || skip "apt-get update failed"
fi

closure=$(resolve_closure) || skip "apt cannot resolve ${top_packages[*]} for i386"
[ -n "$closure" ] || skip "apt resolved no i386 packages for ${top_packages[*]}"
wanted=$(awk 'NR == FNR { host[$1] = 1; next } !($2 == "i386" && host[$1])' \
  <(host_i386_packages) <(printf '%s\n' "$closure"))

mkdir -p "$(dirname "$root")"
work=$(mktemp -d "$root.partial.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/tree"

specs=$(awk '{ printf "%s:%s=%s\n", $1, $2, $3 }' <<<"$wanted")
# shellcheck disable=SC2086  # one word per package
(cd "$work/debs" && apt-get download -qq $specs >/dev/null 2>&1) ||
  skip "apt-get download of the i386 packages failed (no network to the registry?)"

# Every downloaded archive is one that apt resolved, and every resolved one
# was downloaded.
got=$(for deb in "$work"/debs/*.deb; do
  dpkg-deb -W --showformat '${Package} ${Architecture} ${Version}\n' "$deb"
done | sort)
if [ "$got" != "$(sort <<<"$wanted")" ]; then
  echo "setup-i386: the downloaded packages differ from what apt resolved" >&2
  exit 1
fi

for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$work/tree"
done
printf '%s\n' "$got" >"$work/tree/packages.txt"

# Vendor files naming the ICD libraries where they will be after the move.
pocl=usr/lib/i386-linux-gnu/libpocl.so.2
oclgrind=usr/lib/oclgrind/liboclgrind-rt-icd.so
for lib in "$pocl" "$oclgrind"; do
  [ -e "$work/tree/$lib" ] || { echo "setup-i386: $lib missing from the packages" >&2; exit 1; }
done
mkdir "$work/tree/vendors"
echo "$root/$pocl" >"$work/tree/vendors/pocl.icd"
echo "$root/$oclgrind" >"$work/tree/vendors/oclgrind.icd"
date -u +%FT%TZ >"$work/tree/$marker"

rmdir "$root" 2>/dev/null || true
mv "$work/tree" "$root"
echo "setup-i386: $(wc -l <"$root/packages.txt") i386 packages unpacked into $root"
