#!/usr/bin/env bash
# Installs what is needed, builds, and runs Sentrova in the foreground on a
# ready demo directory (demo/): two isolated Firebird 3 instances on loopback
# ports, the status page on http://127.0.0.1:4751/. Ctrl-C stops Sentrova,
# which stops both instances through Parvex.
#
#   bash scripts/demo.sh          the demo above
#   bash scripts/demo.sh freeze   the same instances, watched through a fault:
#                                 after the grace period one server is frozen
#                                 (SIGSTOP) and the other killed; both answer
#                                 again, then Sentrova is stopped and no
#                                 server is left
set -euo pipefail
modo=${1:-}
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

if [ "$modo" != freeze ]; then
  echo "Sentrova: demo in $demo, status page on http://127.0.0.1:4751/ (Ctrl-C stops it)"
  cd "$demo"
  exec ./Sentrova
fi

# ---- freeze: a frozen server and a killed one --------------------------------
porta_de() { sed -n "/^\[FB_$1\]/,/^PORT=/s/^PORT=\([0-9]*\).*/\1/p" "$demo/Sentrova.ini"; }
servidores_de() {  # the live servers of an instance
  local p
  for p in $(cat "$demo/fb_$1/run/fbserver.pids" 2>/dev/null); do
    [ -d "/proc/$p" ] && grep -q "State:[[:space:]]*[^Z]" "/proc/$p/status" 2>/dev/null && echo "$p"
  done
  return 0
}
responde() {  # the instance's Services Manager answers within a second
  timeout 1 fbsvcmgr "127.0.0.1/$(porta_de "$1"):service_mgr" user SYSDBA password "$senha" \
    info_server_version >/dev/null 2>&1
}
agora() { date +%s.%N; }
desde() { awk -v a="$1" -v b="$(agora)" 'BEGIN { printf "%.1f s", b - a }'; }
log=$demo/Log
passo() { printf '\n== %s\n' "$*"; }

cd "$demo"
./Sentrova > "$demo/sentrova.out" 2>&1 &
sentrova=$!
sessoes "$sentrova" </dev/null &
trap 'kill -9 "$sentrova" 2>/dev/null || true' EXIT
log=$(ls "$demo"/LogSentrova*.txt 2>/dev/null | head -1 || true)
passo "Sentrova (pid $sentrova) started both instances; status page on http://127.0.0.1:4751/"
for nome in Principal Secundario; do
  until responde "$nome"; do sleep 0.2; done
  echo "$nome answers on port $(porta_de "$nome") (server pid $(servidores_de "$nome"))"
done
passo "Waiting out the 60-second grace period before the watchdog's first check"
sleep 63
log=$(ls "$demo"/LogSentrova*.txt | head -1)
linhas=$(wc -l < "$log")

congelado=$(servidores_de Principal)
morto=$(servidores_de Secundario)
passo "Freezing Principal's server (kill -STOP $congelado) and killing Secundario's (kill -9 $morto)"
kill -STOP "$congelado"
kill -9 "$morto"
t0=$(agora)
sondas=()
for nome in Principal Secundario; do
  (
    until responde "$nome"; do
      if awk -v a="$t0" -v b="$(agora)" 'BEGIN { exit !(b - a > 60) }'; then echo "$nome: no answer within 60 s"; exit 1; fi
      sleep 0.05
    done
    echo "$nome answers again after $(desde "$t0") (server pid $(servidores_de "$nome"))"
  ) &
  sondas+=($!)
done
for sonda in "${sondas[@]}"; do wait "$sonda" || exit 1; done
[ -d "/proc/$congelado" ] && echo "the frozen server $congelado still exists!" || echo "the frozen server $congelado is gone"

passo "What Sentrova logged meanwhile (each message once, with its count)"
tail -n +"$((linhas + 1))" "$log" | grep '^[0-9]' | grep -v 'Exceção' | sed 's/^[^]]*\] //' | uniq -c

passo "The status page"
t1=$(agora)
curl -s --max-time 30 http://127.0.0.1:4751/ | sed -e 's/<[^>]*>/ /g' -e 's/  */ /g' | grep -av '^ *$' | head -20
echo "(answered in $(desde "$t1"))"

passo "Stopping Sentrova (SIGTERM)"
t2=$(agora)
kill -TERM "$sentrova"
wait "$sentrova" || true
trap - EXIT
echo "Sentrova ended after $(desde "$t2")"
restantes="$(servidores_de Principal) $(servidores_de Secundario)"
if [ -z "${restantes// /}" ]; then echo "no server is left running"; else echo "servers left: $restantes"; exit 1; fi
