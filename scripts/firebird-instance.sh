#!/usr/bin/env bash
# Creates an isolated Firebird 3 instance in DIR, ready to be supervised:
#
#   scripts/firebird-instance.sh DIR [PASSWORD]
#
# DIR becomes an installation directory of its own: "DIR/bin/fbserver -a -p PORT"
# runs a server with its own lock directory and security database, listening on
# 127.0.0.1 only, whose SYSDBA password is PASSWORD (masterkey when omitted).
# Several instances run side by side, each on its own port. Every server
# started through bin/fbserver appends its process id to DIR/run/fbserver.pids,
# so whoever started it, it can be found and stopped.
#
# Needs the Debian packages firebird3.0-server and firebird3.0-utils.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DIR [PASSWORD]" >&2
  exit 2
fi
senha=${2:-masterkey}

# The shared files of the installed server (plugins, messages, character sets).
base=""
for candidato in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0; do
  if [ -d "$candidato/plugins" ]; then base=$candidato; break; fi
done
servidor=/usr/sbin/firebird
seguranca=/var/lib/firebird/3.0/system/security3.fdb
if [ -z "$base" ] || [ ! -x "$servidor" ] || [ ! -r "$seguranca" ] || ! command -v isql-fb >/dev/null; then
  echo "$0: Firebird 3 is not installed (firebird3.0-server, firebird3.0-utils)" >&2
  exit 1
fi

mkdir -p "$1"
dir=$(cd "$1" && pwd)
if [ -n "$(ls -A "$dir")" ]; then
  echo "$0: $dir is not empty" >&2
  exit 1
fi

mkdir -p "$dir/bin" "$dir/lock" "$dir/run"
for f in plugins intl lib UDF firebird.msg plugins.conf fbtrace.conf; do
  ln -s "$base/$f" "$dir/$f"
done
cp "$seguranca" "$dir/security3.fdb"
printf 'SecurityDatabase = %s/security3.fdb\nRemoteBindAddress = 127.0.0.1\n' "$dir" > "$dir/firebird.conf"
printf 'security.db = %s/security3.fdb\n' "$dir" > "$dir/databases.conf"

# Set the SYSDBA password in the instance's own security database (embedded
# access, no server needed). Quotes in the password are doubled for SQL; the
# statement is read as UTF-8, so that a password with other characters is
# stored as the UTF-8 text a client sends.
senha_sql=${senha//\'/\'\'}
saida=$(printf "alter user SYSDBA password '%s' using plugin Srp; commit;\n" "$senha_sql" |
  FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock isql-fb -ch UTF8 -q -b -user SYSDBA "$dir/security3.fdb" 2>&1) || {
  echo "$0: setting the SYSDBA password failed: $saida" >&2
  exit 1
}

# The server program. The server binds RemoteBindAddress only for the port of
# its configuration file (a port given with -p listens on every address), so
# the wrapper moves "-p PORT" into the instance's firebird.conf.
cat > "$dir/bin/fbserver" <<SCRIPT
#!/bin/sh
# The server program of this instance: bin/fbserver -a -p PORT
DIR=\$(cd "\$(dirname "\$0")/.." && pwd)
porta=
n=\$#
while [ "\$n" -gt 0 ]; do
  a=\$1; shift; n=\$((n - 1))
  if [ "\$a" = "-p" ] && [ "\$n" -gt 0 ]; then porta=\$1; shift; n=\$((n - 1)); continue; fi
  set -- "\$@" "\$a"
done
if [ -n "\$porta" ]; then
  case \$porta in *[!0-9]*) echo "fbserver: invalid port \$porta" >&2; exit 2 ;; esac
  grep -v '^RemoteServicePort' "\$DIR/firebird.conf" > "\$DIR/firebird.conf.\$\$"
  echo "RemoteServicePort = \$porta" >> "\$DIR/firebird.conf.\$\$"
  mv "\$DIR/firebird.conf.\$\$" "\$DIR/firebird.conf"
fi
echo \$\$ >> "\$DIR/run/fbserver.pids"
FIREBIRD=\$DIR FIREBIRD_LOCK=\$DIR/lock exec $servidor "\$@"
SCRIPT
chmod +x "$dir/bin/fbserver"
