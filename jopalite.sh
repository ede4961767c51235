#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds Jopalite, then starts it or
# runs every test.
#
#   bash jopalite.sh run    build and start Jopalite (needs a display)
#   bash jopalite.sh build  build Jopalite and jopalite-convert without starting
#                           anything, for a machine without a display
#   bash jopalite.sh test   build and run the test suite, then again under
#                           AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"

# A minimal Debian has the C locale alone, under which cpack cannot name files
# whose path holds letters outside ASCII; C.UTF-8 is on every Debian system.
if [ "$(locale charmap 2>/dev/null)" = ANSI_X3.4-1968 ]; then
  export LC_ALL=C.UTF-8
fi

# What building, packaging and running the programs need (cpack's Debian
# generator looks for the programs' libraries with dpkg-dev and file).
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev file
  qt6-base-dev qt6-qpa-plugins libgl-dev
  zlib1g-dev liblcms2-dev libjpeg62-turbo-dev
  libdevil1c2 fonts-liberation fonts-dejavu-core libgs-common
)
# What the tests need besides: the references they compare with, the metadata
# readers, the format check and the package's validators.
TEST_PACKAGES=(
  imagemagick python3-psd-tools libimage-exiftool-perl exiv2 clang-format time
  desktop-file-utils appstream lintian
)

install_missing() {
  local missing=()
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return
  fi
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "jopalite.sh: these Debian packages are missing, and installing them needs root (there is no sudo)." >&2
      echo "As root (for example after su -), run:" >&2
      echo "  apt-get update && apt-get install ${missing[*]}" >&2
      echo "then run this command again." >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# The programs and what is installed beside them, without the tests.
build_programs() {
  configure build
  cmake --build build --parallel --target jopalite_installed
}

build_all() {
  local dir=$1
  shift
  configure "$dir" "$@"
  cmake --build "$dir" --parallel
}

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure --timeout 600
}

case "${1:-}" in
  run)
    # Checked before the long steps: without a display Qt can only abort. A
    # platform of Qt's that needs no display server (offscreen, vnc...) is the
    # user's to choose.
    case "${QT_QPA_PLATFORM:-}" in
      '' | xcb* | wayland*) display="${DISPLAY:-}${WAYLAND_DISPLAY:-}" ;;
      *) display=$QT_QPA_PLATFORM ;;
    esac
    if [ -z "$display" ]; then
      echo "jopalite.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it in a desktop session, or build with 'bash jopalite.sh build' and convert with build/bin/jopalite-convert, which needs none." >&2
      exit 1
    fi
    install_missing "${RUN_PACKAGES[@]}"
    build_programs
    exec build/bin/jopalite
    ;;
  build)
    install_missing "${RUN_PACKAGES[@]}"
    build_programs
    echo "Built: build/bin/jopalite and build/bin/jopalite-convert (man -l docs/jopalite-convert.1)"
    ;;
  test)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # The code is kept in the one format of .clang-format.
    find src tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
    build_all build -DJOPALITE_WARNINGS_AS_ERRORS=ON
    run_tests build
    build_all build-sanitize -DJOPALITE_WARNINGS_AS_ERRORS=ON -DJOPALITE_SANITIZE=ON
    # Qt keeps caches for the program's life; leaks are not what this run looks for.
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-sanitize
    ;;
  *)
    echo "usage: bash jopalite.sh run|build|test" >&2
    exit 2
    ;;
esac
