#!/usr/bin/env bash
# Installs what is needed, builds, and runs Sentrova in the foreground on a
# ready demo directory (demo/): two isolated Firebird 3 instances on loopback
# ports, the status page on http://127.0.0.1:4751/. Ctrl-C stops Sentrova,
# which stops both instances through Parvex.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
demo=$root/demo

# What an earlier demo left running goes first.
if [ -d "$demo" ]; then
  for pids in "$demo"/fb*/run/fbserver.pids; do
    [ -f "$pids" ] && xargs -r kill -9 < "$pids" 2>/dev/null || true
  done
  rm -rf "$demo"
fi
mkdir -p "$demo"
cp build/bin/Sentrova build/bin/Parvex build/bin/Encripta "$demo/"

# A loopback port nothing listens on, from $1 upwards.
porta_livre() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}

senha=masterkey   # the demo instances' SYSDBA password
usuario_codificado=$("$demo/Encripta" SYSDBA)
senha_codificada=$("$demo/Encripta" "$senha")
{
  printf '[CONFIG]\r\nAUTORECOVER=1\r\nMANTAINANCEPORT=4751\r\n'
  porta=3051
  for nome in Principal Secundario; do
    bash scripts/firebird-instance.sh "$demo/fb_$nome" "$senha" >/dev/null
    porta=$(porta_livre "$porta")
    printf '\r\n[FB_%s]\r\nPATH=%s\r\nURL=127.0.0.1\r\nPORT=%s\r\nUSER_NAME=%s\r\nPASSWORD=%s\r\n' \
      "$nome" "$demo/fb_$nome" "$porta" "$usuario_codificado" "$senha_codificada"
    porta=$((porta + 1))
  done
} > "$demo/Sentrova.ini"

# Once Sentrova has started the servers, each instance gets a database with
# one session attached, so that the status page has something to list. The
# sessions end with Sentrova (this shell's process id becomes Sentrova's).
sessoes() {
  local sentrova=$1 porta banco pids=()
  for nome in Principal Secundario; do
    porta=$(sed -n "/^\[FB_$nome\]/,/^PORT=/s/^PORT=\([0-9]*\).*/\1/p" "$demo/Sentrova.ini")
    banco=$demo/fb_$nome/demo.fdb
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null && break; sleep 0.1; done
    echo "create database '127.0.0.1/$porta:$banco' user 'SYSDBA' password '$senha';" |
      isql-fb -q >/dev/null 2>&1 || continue
    (while kill -0 "$sentrova" 2>/dev/null; do sleep 1; done) |
      isql-fb -q -user SYSDBA -password "$senha" "127.0.0.1/$porta:$banco" >/dev/null 2>&1 &
    pids+=($!)
  done
  while kill -0 "$sentrova" 2>/dev/null; do sleep 1; done
  kill "${pids[@]}" 2>/dev/null || true
}
sessoes $$ </dev/null &

echo "Sentrova: demo in $demo, status page on http://127.0.0.1:4751/ (Ctrl-C stops it)"
cd "$demo"
exec ./Sentrova
