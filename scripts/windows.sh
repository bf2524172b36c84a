#!/usr/bin/env bash
# The Windows build: cross-built by MinGW-w64 into build-win, run under Wine.
#   scripts/windows.sh build   builds Sentrova.exe, Parvex.exe, Encripta.exe and the tests
#   scripts/windows.sh test    builds, then runs the test suite under Wine
# Wine lives in a prefix of its own under build-win/wine; no display is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-win
acao=${1:-test}

bash "$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
[ "$acao" = build ] && exit 0

export WINEPREFIX=$dir/wine WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and they cannot be fetched.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The prefix's own Wine server, kept running for the whole run (without it
# Wine ends a service as soon as its last ordinary process exits), and ended
# at the end whatever happens.
fim() { wineserver -k >/dev/null 2>&1 || true; }
trap fim EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- creating the Wine prefix"
  timeout 300 wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log"; exit 1; }
fi
# A server left over by an earlier run of this prefix goes first.
wineserver -k >/dev/null 2>&1 && wineserver -w || true
wineserver -p
# Wine's own background processes start with the first program; start them
# here, on /dev/null, so that none of them holds CTest's output pipes.
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1

cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300
