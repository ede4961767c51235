#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds Jopalite, then starts it or
# runs every test.
#
#   bash jopalite.sh run    build and start Jopalite
#   bash jopalite.sh test   build and run the test suite, then again under
#                           AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"

# Everything the program, its build and its tests need, in one list.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libdevil1c2 fonts-liberation fonts-dejavu-core
  zlib1g-dev liblcms2-dev libjpeg62-turbo-dev libgs-common
  imagemagick python3-psd-tools libimage-exiftool-perl exiv2 clang-format time
  dpkg-dev desktop-file-utils appstream lintian
)

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" --parallel
}

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure --timeout 600
}

case "${1:-}" in
  run)
    install_missing
    build build
    exec build/bin/jopalite
    ;;
  test)
    install_missing
    # The code is kept in the one format of .clang-format.
    find src tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
    build build -DJOPALITE_WARNINGS_AS_ERRORS=ON
    run_tests build
    build build-sanitize -DJOPALITE_WARNINGS_AS_ERRORS=ON -DJOPALITE_SANITIZE=ON
    # Qt keeps caches for the program's life; leaks are not what this run looks for.
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-sanitize
    ;;
  *)
    echo "usage: bash jopalite.sh run|test" >&2
    exit 2
    ;;
esac
