#!/usr/bin/env bash
# Installs what the build, the benchmarks and the tests need, from Debian's
# packages only. Idempotent: with every package and the unpacked i386 OpenCL
# tree present it runs no apt-get at all.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  ocl-icd-opencl-dev:amd64 opencl-headers ocl-icd-libopencl1:amd64 clinfo
  pocl-opencl-icd oclgrind
  libgtest-dev googletest libbenchmark-dev
  libclblast-dev librandom123-dev
  g++-multilib ocl-icd-libopencl1:i386 ocl-icd-opencl-dev:i386
  time clang-format clang-tidy valgrind lld
  nlohmann-json3-dev libcli11-dev
  libbenchmark-tools python3-scipy python3-numpy python3-matplotlib clpeak
  libpugixml-dev
  python3-plotly python3-jinja2 chromium chromium-driver python3-selenium esbuild
  slurm-wlm slurmctld slurmd slurm-client munge
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: run as root (apt-get needs it)" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash "$(dirname "$0")/setup-i386.sh"
