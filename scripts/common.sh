# Shared by scripts/run and scripts/test: install the Debian packages the
# build needs (once), then configure and build in the given folder.
set -euo pipefail

MIRAST_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MIRAST_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n libgl-dev libxcb1-dev
  libzstd-dev libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk xvfb xauth dbus
)

mirast_install_packages() {
  local missing=()
  for p in "${MIRAST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# mirast_build DIR [cmake options...]
mirast_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$MIRAST_ROOT" -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir"
}
