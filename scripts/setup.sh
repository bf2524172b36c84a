#!/usr/bin/env bash
# Installs what Sentrova needs to build, run and be tested on Debian 12:
#   scripts/setup.sh               every package below
#   scripts/setup.sh PACKAGE...    only those (scripts/windows.sh asks for its own)
# Installs only what is missing. When another program holds the package lock
# (on a fresh machine, often the unattended upgrades run at boot), it waits
# for it up to ten minutes, saying so, instead of failing at once.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev libssl-dev nlohmann-json3-dev libsystemd-dev
  clang libclang-rt-14-dev
  firebird3.0-server firebird3.0-utils libfbclient2
  curl procps util-linux
  systemd prometheus
  chromium
  g++-mingw-w64-x86-64-posix wine64 wine
)
[ $# -gt 0 ] && PACKAGES=("$@")
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
# apt_get ARGS...: apt-get, run again every 10 s for up to ten minutes while
# it fails only because another program holds the package lock.
apt_get() {
  local erros fim=$((SECONDS + 600))
  erros=$(mktemp)
  until DEBIAN_FRONTEND=noninteractive $SUDO apt-get "$@" 2>"$erros"; do
    if ! grep -q 'Could not get lock' "$erros" || [ $SECONDS -ge $fim ]; then
      cat "$erros" >&2; rm -f "$erros"; return 1
    fi
    echo "waiting for the package lock: $(grep -m 1 'Could not get lock' "$erros" | sed 's/^E: //')"
    sleep 10
  done
  cat "$erros" >&2; rm -f "$erros"
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
