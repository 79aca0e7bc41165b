#!/bin/sh
# Installs every Debian package the build, the local run and the tests need.
# Idempotent: apt is skipped when everything is already present.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
googletest libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins qcoro-qt6-dev qt6-translations-l10n
qtkeychain-qt6-dev libsecret-1-0 libblkid-dev libssl-dev libzip-dev zlib1g-dev zipcmp zipmerge ziptool nlohmann-json3-dev
fonts-liberation fonts-dejavu-core iputils-ping freerdp2-x11 xdg-utils
libcups2-dev libtbb-dev libtiff-dev libpng-dev clang
cups cups-client cups-ipp-utils printer-driver-cups-pdf
dbus at-spi2-core gnome-keyring libsecret-tools xvfb xauth libxtst-dev libcpp-httplib-dev imagemagick trayer openbox unzip zip procps
clang-14 libfuzzer-14-dev"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
