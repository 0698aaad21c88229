#!/usr/bin/env bash
# Builds the Debian package of the program: the page (with the page settings of this command's
# environment, VITE_API_BASE_URL, VITE_SOCKET_URL and the others of README.md, as for the
# build) into <dir>/dist, the program without its tests (BUILD_TESTING=OFF) and with Debian's
# build flags into <dir>, then the .deb through CPack. <dir> is QEBO_PACKAGE_DIR, by default
# build-package; the last line printed is the package's path.
#   VITE_API_BASE_URL=https://venue.example/api VITE_SOCKET_URL=wss://venue.example/socket \
#     bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
for need in dpkg-buildflags:dpkg-dev dpkg-shlibdeps:dpkg-dev file:file cpack:cmake; do
  if ! command -v "${need%%:*}" >/dev/null; then
    echo "package: ${need%%:*} not found: install the Debian package ${need#*:} (bash scripts/setup.sh)" >&2
    exit 1
  fi
done
dir=${QEBO_PACKAGE_DIR:-build-package}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
jobs=${QEBO_JOBS:-$(nproc)}

QEBO_OUT_DIR="$dir/dist" npx vite build --logLevel warn --emptyOutDir >&2

# Debian's hardening flags (fortified functions, read-only relocations, immediate binding); the
# optimization comes with them, so the build type adds nothing of its own ("None").
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
# Without the tests, and so without GoogleTest (looking for it is refused outright).
cmake -S . -B "$dir/build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE \
  -DQEBO_DIST_DIR="$dir/dist" >&2
cmake --build "$dir/build" -j"$jobs" >&2
rm -f "$dir"/*.deb
(cd "$dir/build" && cpack -G DEB -B "$dir" >&2)
rm -rf "$dir/_CPack_Packages"
deb=$(ls "$dir"/*.deb)
echo "$deb"
