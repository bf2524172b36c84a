#!/usr/bin/env bash
# The Windows build: cross-built by MinGW-w64 into build-win, run under Wine.
#   scripts/windows.sh build   builds Sentrova.exe, Parvex.exe, Encripta.exe and the tests
#   scripts/windows.sh test    builds, then runs the test suite under Wine
#                              (further arguments go to ctest: test -R FirebirdWindows)
# Wine lives in a prefix of its own under build-win/wine. The tests run on a
# display of their own (Xvfb) inside a Wine virtual desktop, whose shell has
# a notification area: the tray's icon, menu and warning box are real there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-win
acao=${1:-test}
[ $# -gt 0 ] && shift

# Debian packages this script needs beyond scripts/setup.sh: GCC's sources
# (the build makes libbacktrace from them, for stack records with routines
# and lines) and, for the tests, the X server without a screen.
instala() {
  local faltam=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltam+=("$p")
  done
  [ ${#faltam[@]} -eq 0 ] && return 0
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${faltam[@]}" >/dev/null
}
instala gcc-12-source

bash "$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
[ "$acao" = build ] && exit 0

instala xvfb

export WINEPREFIX=$dir/wine WINEARCH=win64 WINEDEBUG=-all
# The tests against real Firebird servers load the Wine client pair (a
# builtin gds32.dll and its Unix half, tests/windows/wine) from here. The
# prefix's service manager hands its own environment to the services, so
# this is set before any program of the prefix starts.
export WINEDLLPATH=$dir/firebird-wine
# No Mono or Gecko: nothing here needs them, and they cannot be fetched.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

# The display: a free one, chosen by Xvfb itself. Ended at the end, with the
# prefix's Wine server, whatever happens.
xvfb_pid=""
fim() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap fim EXIT
rm -f "$dir/xvfb.tela"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/xvfb.tela" >"$dir/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$dir/xvfb.tela" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$dir/xvfb.tela" ] || { cat "$dir/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$dir/xvfb.tela")

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- creating the Wine prefix"
  timeout 300 wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log"; exit 1; }
fi
# A server left over by an earlier run of this prefix goes first.
wineserver -k >/dev/null 2>&1 && wineserver -w || true
wineserver -p
# Every program runs in one virtual desktop: no window manager is needed
# (Wine's X11 windows wait for one when they close), and its shell gives the
# notification area.
timeout 120 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Sentrova /f </dev/null >/dev/null 2>&1
timeout 120 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Sentrova /d 1024x768 /f \
  </dev/null >/dev/null 2>&1
# Wine's own background processes (the desktop and its shell among them)
# start with the first program; start them here, on /dev/null, so that none
# of them holds CTest's output pipes.
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1

cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
