#!/usr/bin/env bash
# Installs what the build, the tests, the benchmarks and the demo need on a Debian machine (as
# root), then the npm packages. Packages go in with --no-install-recommends, so every tool a step
# calls is named here, not left to a recommendation (librsvg's rsvg-convert draws the icon's
# sizes, ImageMagick packs them; clang with its libFuzzer runtime builds only the fuzz targets, and with libc++ the tests of
# tests/native/libcxx).
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake pkg-config git
  clang-14 libclang-rt-14-dev
  # the header-only shell types are also tested against LLVM's standard library (tests/native/libcxx)
  libc++-14-dev libc++abi-14-dev
  libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev nlohmann-json3-dev libgtest-dev libgmock-dev libpng-dev
  libx11-dev
  imagemagick librsvg2-bin
  # the Debian package (scripts/package.sh): CPack's DEB generator computes Depends with
  # dpkg-shlibdeps, and the package test checks the desktop entry, the AppStream file and the
  # package with their validators, and installs it with dpkg
  dpkg-dev file desktop-file-utils appstream lintian
  python3
  chromium xvfb xauth openbox x11-utils xdotool webkit2gtk-driver
  # the page tests make their SQLite files with the sqlite3 program, as other software makes them
  sqlite3
  # bench/real-window.mjs compiles its screen reader, which clicks through XTest and, for its
  # frame timeline, hears what the X server drew through DAMAGE
  libx11-dev libxtst-dev libxdamage-dev
  dbus-x11
  # The page's font stack starts with Inter (Latin and digits); its Chinese faces (PingFang SC,
  # Microsoft YaHei) are not in Debian, so both engines fall back to Noto Sans CJK for Han text.
  # With these present WebKit and Chromium draw the same faces and the same line heights.
  fonts-inter fonts-noto-cjk
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node.js 20.19 or later.
node_version=$(node -p 'process.versions.node' 2>/dev/null || echo 0)
IFS=. read -r node_major node_minor _ <<<"$node_version"
if [ "$node_major" -lt 20 ] || { [ "$node_major" -eq 20 ] && [ "$node_minor" -lt 19 ]; }; then
  echo "setup: Node.js $node_version is too old; the page build needs 20.19 or later (package nodejs)" >&2
  exit 1
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
