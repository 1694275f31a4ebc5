#!/usr/bin/env bash
# Installs every Debian package the project needs: build, runtime and the
# headless test session. Safe to run again; does nothing when all are present.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-speech-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools
  qtkeychain-qt6-dev qcoro-qt6-dev libqt6opengl6-dev qt6-websockets-dev
  libsqlite3-dev libsodium-dev libpocketsphinx-dev libsphinxbase-dev
  libcpp-httplib-dev libboost-dev libssl-dev libspeexdsp-dev libpq-dev libespeak-ng-dev libzip-dev
  librsvg2-bin
)
# The Debian package and the checks of what it installs.
PACKAGE_PKGS=(
  dpkg-dev desktop-file-utils appstream systemd debootstrap
)
RUNTIME_PKGS=(
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-shapes qml6-module-qtquick-particles
  qml6-module-qtquick-dialogs qml6-module-qtquick-window qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qt-labs-folderlistmodel
  qml6-module-qtcore qml6-module-qtmultimedia qml6-module-qttexttospeech
  libqt6svg6 qt6-image-formats-plugins libqt6keychain1 libqt6sql6-sqlite libqt6sql6-psql
  qt6-speech-speechd-plugin speech-dispatcher speech-dispatcher-espeak-ng
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  fonts-noto-color-emoji fonts-material-design-icons-iconfont fonts-inter
  pocketsphinx-en-us
)
SESSION_PKGS=(
  xvfb xauth imagemagick dbus dbus-x11 at-spi2-core python3-pyatspi python3-dogtail
  qml6-module-qttest espeak-ng sox libsox-fmt-all gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils ffmpeg xdotool x11-utils curl libglib2.0-bin procps psmisc
  faketime flite postgresql openssl
)

ALL=("${BUILD_PKGS[@]}" "${RUNTIME_PKGS[@]}" "${SESSION_PKGS[@]}" "${PACKAGE_PKGS[@]}")

missing=()
for p in "${ALL[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
