#!/usr/bin/env bash
# Installs what is needed, builds, and runs Sentrova in the foreground on a
# ready demo directory (demo/, made anew on every run): two isolated
# Firebird 3 instances on loopback ports, the status page on
# http://127.0.0.1:4751/. Ctrl-C stops Sentrova, which stops both instances
# through Parvex.
#
#   bash scripts/demo.sh [freeze] [--page-port N] [--port N]
#
#   freeze          the same instances, watched through a fault: after the
#                   grace period one server is frozen (SIGSTOP) and the other
#                   killed; both answer again, then Sentrova is stopped and
#                   no server is left
#   --page-port N   the status page's port (default: $SENTROVA_PAGE_PORT, or 4751)
#   --port N        the first instance's port, or the first free one above it
#                   (default: $SENTROVA_PORT, or 3051)
#
# Every wait is bounded: one that runs out, or a Sentrova that ends while it
# is awaited, stops the demo with a message that says what was awaited.
set -euo pipefail
falha() { echo "demo: $*" >&2; exit 1; }
uso() { falha "usage: bash scripts/demo.sh [freeze] [--page-port N] [--port N]"; }

modo=
porta_pagina=${SENTROVA_PAGE_PORT:-4751}
primeira_porta=${SENTROVA_PORT:-3051}
while [ $# -gt 0 ]; do
  case $1 in
    freeze) modo=freeze ;;
    --page-port) [ $# -ge 2 ] || uso; porta_pagina=$2; shift ;;
    --page-port=*) porta_pagina=${1#*=} ;;
    --port) [ $# -ge 2 ] || uso; primeira_porta=$2; shift ;;
    --port=*) primeira_porta=${1#*=} ;;
    *) uso ;;
  esac
  shift
done
# A port: digits only, 1 to 65535 (the instances need room for two above the first).
porta_valida() { [[ $1 =~ ^[0-9]{1,5}$ ]] && [ "$((10#$1))" -ge 1 ] && [ "$((10#$1))" -le "$2" ]; }
porta_valida "$porta_pagina" 65535 || falha "the page port \"$porta_pagina\" is not a number from 1 to 65535"
porta_valida "$primeira_porta" 65534 || falha "the first instance port \"$primeira_porta\" is not a number from 1 to 65534"
porta_pagina=$((10#$porta_pagina))
primeira_porta=$((10#$primeira_porta))
pagina=http://127.0.0.1:$porta_pagina/

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
demo=$root/demo

# Whether something listens on the loopback port $1 (a refused or silent
# port within a second counts as free).
ocupada() { timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }

# What an earlier demo left running goes first.
if [ -d "$demo" ]; then
  for pids in "$demo"/fb*/run/fbserver.pids; do
    [ -f "$pids" ] && xargs -r kill -9 < "$pids" 2>/dev/null || true
  done
  rm -rf "$demo"
fi
ocupada "$porta_pagina" &&
  falha "port $porta_pagina is taken by another program: give the status page another one (--page-port N or SENTROVA_PAGE_PORT=N)"
mkdir -p "$demo"
cp build/bin/Sentrova build/bin/Parvex build/bin/Encripta "$demo/"

# A loopback port nothing listens on, from $1 upwards (at most 100 tried).
porta_livre() {
  local p
  for ((p = $1; p < $1 + 100 && p <= 65535; p++)); do
    [ "$p" -ne "$porta_pagina" ] && ! ocupada "$p" && { echo "$p"; return 0; }
  done
  falha "no free port from $1 to $((p - 1)) for an instance: give another first port (--port N or SENTROVA_PORT=N)"
}

senha=masterkey   # the demo instances' SYSDBA password
usuario_codificado=$("$demo/Encripta" SYSDBA)
senha_codificada=$("$demo/Encripta" "$senha")
{
  printf '[CONFIG]\r\nAUTORECOVER=1\r\nMANTAINANCEPORT=%s\r\nMANTAINANCEBIND=127.0.0.1\r\n' "$porta_pagina"
  porta=$primeira_porta
  for nome in Principal Secundario; do
    bash scripts/firebird-instance.sh "$demo/fb_$nome" "$senha" >/dev/null
    porta=$(porta_livre "$porta")
    printf '\r\n[FB_%s]\r\nPATH=%s\r\nURL=127.0.0.1\r\nPORT=%s\r\nUSER_NAME=%s\r\nPASSWORD=%s\r\n' \
      "$nome" "$demo/fb_$nome" "$porta" "$usuario_codificado" "$senha_codificada"
    porta=$((porta + 1))
  done
} > "$demo/Sentrova.ini"
porta_de() { sed -n "/^\[FB_$1\]/,/^PORT=/s/^PORT=\([0-9]*\).*/\1/p" "$demo/Sentrova.ini"; }

# Once Sentrova has started the servers, each instance gets a database with
# one session attached, so that the status page has something to list. The
# sessions end with Sentrova (this shell's process id becomes Sentrova's).
sessoes() {
  local sentrova=$1 porta banco pids=()
  for nome in Principal Secundario; do
    porta=$(porta_de "$nome")
    banco=$demo/fb_$nome/demo.fdb
    for _ in $(seq 100); do ocupada "$porta" && break; sleep 0.1; done
    echo "create database '127.0.0.1/$porta:$banco' user 'SYSDBA' password '$senha';" |
      timeout 30 isql-fb -q >/dev/null 2>&1 || continue
    (while kill -0 "$sentrova" 2>/dev/null; do sleep 1; done) |
      isql-fb -q -user SYSDBA -password "$senha" "127.0.0.1/$porta:$banco" >/dev/null 2>&1 &
    pids+=($!)
  done
  while kill -0 "$sentrova" 2>/dev/null; do sleep 1; done
  kill "${pids[@]}" 2>/dev/null || true
}

if [ "$modo" != freeze ]; then
  sessoes $$ </dev/null &
  echo "Sentrova: demo in $demo, status page on $pagina (Ctrl-C stops it)"
  cd "$demo"
  exec ./Sentrova
fi

# ---- freeze: a frozen server and a killed one --------------------------------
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
passo() { printf '\n== %s\n' "$*"; }
# Waits up to $1 seconds for the command that follows "$2" to succeed, $2
# saying what is awaited; fails with a message when the time runs out or
# when Sentrova has ended meanwhile.
espera() {
  local limite=$1 oque=$2 t0
  shift 2
  t0=$(agora)
  until "$@"; do
    if ! kill -0 "$sentrova" 2>/dev/null; then
      echo "demo: Sentrova ended while waiting for $oque; it printed:" >&2
      cat "$demo/sentrova.out" >&2
      exit 1
    fi
    awk -v a="$t0" -v b="$(agora)" -v l="$limite" 'BEGIN { exit !(b - a > l) }' &&
      falha "$oque: not within $limite s (log: $(ls "$demo"/LogSentrova*.txt 2>/dev/null | head -1))"
    sleep 0.2
  done
}

cd "$demo"
./Sentrova > "$demo/sentrova.out" 2>&1 &
sentrova=$!
sessoes "$sentrova" </dev/null &
trap 'kill -9 "$sentrova" 2>/dev/null || true' EXIT
passo "Sentrova (pid $sentrova) started both instances; status page on $pagina"
espera 30 "the status page on port $porta_pagina" ocupada "$porta_pagina"
for nome in Principal Secundario; do
  espera 60 "$nome's server to answer on port $(porta_de "$nome")" responde "$nome"
  echo "$nome answers on port $(porta_de "$nome") (server pid $(servidores_de "$nome"))"
done
passo "Waiting out the 60-second grace period before the watchdog's first check"
sleep 63
kill -0 "$sentrova" 2>/dev/null || { cat "$demo/sentrova.out" >&2; falha "Sentrova ended during the grace period"; }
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
    espera 60 "$nome to answer again" responde "$nome"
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
curl -s --max-time 30 "$pagina" | sed -e 's/<[^>]*>/ /g' -e 's/  */ /g' | grep -av '^ *$' | head -20
echo "(answered in $(desde "$t1"))"

passo "Stopping Sentrova (SIGTERM)"
t2=$(agora)
kill -TERM "$sentrova"
# The stop waits up to STOPTIMEOUT (20 s) for the servers and 5 s more
# before it kills them, besides Parvex's runs.
for _ in $(seq 600); do kill -0 "$sentrova" 2>/dev/null || break; sleep 0.1; done
kill -0 "$sentrova" 2>/dev/null && falha "Sentrova did not end within 60 s of SIGTERM (it is killed now)"
wait "$sentrova" || true
trap - EXIT
echo "Sentrova ended after $(desde "$t2")"
restantes="$(servidores_de Principal) $(servidores_de Secundario)"
if [ -z "${restantes// /}" ]; then echo "no server is left running"; else echo "servers left: $restantes"; exit 1; fi
