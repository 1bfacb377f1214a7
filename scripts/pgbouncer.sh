#!/usr/bin/env bash
# A connection pooler (PgBouncer) for the tests and the soak, in front of a throwaway cluster that
# scripts/pg_cluster.sh started: on a Unix socket in a folder of its own, every database of the
# cluster passed through under its own name, the cluster's superuser "quillbox" let in as the
# cluster lets it in over its socket. Consecutive transactions of one client go to the server
# connections in turn, as they do on a busy pooler, so that nothing a session set up is found again.
#
#   pgbouncer.sh start STATE CLUSTER_STATE MODE [POOL_SIZE]
#        start a pooler in MODE (transaction or session) with at most POOL_SIZE (4 unless given)
#        server connections per database; STATE/conninfo then names it
#   pgbouncer.sh stop STATE
#        stop it and remove it (harmless when there is none), and every pooler whose STATE is a
#        folder inside this STATE
#
# STATE is a folder of the caller's (the build folder's pgbouncer/transaction, say); the pooler
# itself lives under /tmp, where the cluster's unprivileged user can reach it.
set -euo pipefail

usage() {
  echo "usage: $0 start STATE CLUSTER_STATE transaction|session [POOL_SIZE] | stop STATE" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
state=$2

bin="$(command -v pgbouncer 2>/dev/null || echo /usr/sbin/pgbouncer)"

# PgBouncer refuses to run as root: as the cluster does, it runs as an unprivileged user then.
if [ "$(id -u)" -eq 0 ]; then
  if id postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
  as_owner() { runuser -u "$owner" -- "$@"; }
else
  owner="$(id -un)"
  as_owner() { "$@"; }
fi

base_of() { [ -f "$state/base" ] && cat "$state/base" || true; }

case "$command" in
start)
  [ $# -ge 4 ] || usage
  cluster=$3
  mode=$4
  pool=${5:-4}
  case "$mode" in transaction | session) ;; *) usage ;; esac
  [ -x "$bin" ] || { echo "pgbouncer.sh: PgBouncer is not installed (pgbouncer)" >&2; exit 1; }
  [ -f "$cluster/base" ] && [ -f "$cluster/port" ] || { echo "pgbouncer.sh: no cluster in $cluster" >&2; exit 1; }
  bash "$0" stop "$state" >/dev/null 2>&1 || true
  mkdir -p "$state"
  base="$(mktemp -d /tmp/quillbox-pgb.XXXXXX)"
  echo "$base" >"$state/base"
  chmod 755 "$base"
  echo '"quillbox" ""' >"$base/users.txt"
  started=""
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    [ -e "$base/.s.PGSQL.$port" ] && continue
    cat >"$base/pgbouncer.ini" <<EOF
[databases]
* = host=$(cat "$cluster/base") port=$(cat "$cluster/port")

[pgbouncer]
unix_socket_dir = $base
listen_port = $port
auth_type = trust
auth_file = $base/users.txt
admin_users = quillbox
pool_mode = $mode
default_pool_size = $pool
min_pool_size = $pool
max_client_conn = 500
server_round_robin = 1
ignore_startup_parameters = extra_float_digits
logfile = $base/log
pidfile = $base/pid
EOF
    chown -R "$owner" "$base"
    if as_owner "$bin" -d -q "$base/pgbouncer.ini" 2>>"$base/start.log"; then
      for _ in $(seq 1 100); do
        [ -S "$base/.s.PGSQL.$port" ] && break
        sleep 0.1
      done
      if [ -S "$base/.s.PGSQL.$port" ]; then
        started=$port
        break
      fi
    fi
    [ -f "$base/pid" ] && kill "$(cat "$base/pid")" 2>/dev/null || true
  done
  [ -n "$started" ] || { cat "$base/start.log" "$base/log" >&2 2>/dev/null; exit 1; }
  echo "$started" >"$state/port"
  echo "host=$base port=$started user=quillbox dbname=quillbox" >"$state/conninfo"
  echo "PgBouncer ($mode, $pool per database) in $base on port $started"
  ;;
stop)
  for nested in "$state"/*/; do
    [ -f "$nested/base" ] && bash "$0" stop "${nested%/}"
  done
  base="$(base_of)"
  if [ -n "$base" ] && [ -f "$base/pid" ]; then
    pid="$(cat "$base/pid")"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  if [ -n "$base" ] && [[ "$base" == /tmp/quillbox-pgb.* ]]; then
    rm -rf "$base"
  fi
  rm -f "$state/base" "$state/port" "$state/conninfo"
  ;;
*) usage ;;
esac
