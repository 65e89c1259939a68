# Sourced by the run and test scripts: installs the Debian packages the build
# needs, if any is missing (apt-get update once, then one apt-get install).
required_packages=(
  cmake ninja-build make g++ pkg-config
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libunicorn-dev libdw-dev libgtest-dev libcli11-dev libfmt-dev libre2-dev
  sigrok-cli lcov gdb-multiarch gtkwave valgrind verilator zlib1g-dev
  python3-serial python3-dev python3-pytest pybind11-dev qemu-system-arm
  device-tree-compiler libfdt-dev cpp libxml2-utils
)

ensure_packages() {
  local missing=()
  local package
  for package in "${required_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

build_dir="${BUILD_DIR:-build}"

# A new build directory is configured with the developer preset (Ninja); one
# that is configured already keeps its generator and settings.
configure_and_build() {
  if [ -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir"
  else
    cmake --preset dev -B "$build_dir"
  fi
  cmake --build "$build_dir" -j"$(nproc)" "$@"
}
