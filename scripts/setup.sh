#!/usr/bin/env bash
# Installs the Debian packages Kelmora Capture needs to build, test and run.
# Quiet and quick when everything is present; apt-get update runs at most once.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  libreaderwriterqueue-dev                     # the exposure-set queue
  libopencv-dev                                # images, tone mapping, file output
  libopenexr-dev openexr                       # the pipe reader's EXR files; exrheader checks them in tests
  python3 python3-numpy python3-opencv         # the Python client of the pipe (EXR through OpenCV) and its test
  qt6-base-dev                                 # the station window
  libhwy-dev                                   # SIMD kernels of the cpu flavour
  libaravis-dev libusb-1.0-0-dev aravis-tools  # GenICam cameras through Aravis (its pkg-config file
                                               # needs libusb's; arv-tool-0.8 lists the cameras)
  clang libclang-rt-dev llvm                   # tsan and fuzz presets: clang 14, its sanitizer and
                                               # libFuzzer runtimes, llvm-symbolizer for their reports
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "setup: these packages are missing: ${missing[*]}" >&2
  echo "setup: installing them needs root; run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get update -qq ||
   ! "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "setup: apt-get could not install: ${missing[*]} (see the apt-get output above)" >&2
  exit 1
fi
