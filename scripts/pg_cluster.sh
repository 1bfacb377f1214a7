#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and benchmarks: made in a temporary folder by an
# unprivileged user (PostgreSQL refuses to run as root), listening on a Unix socket in that folder
# and on 127.0.0.1 at a free port, with a database "quillbox" and a superuser "quillbox" that the
# socket lets in without a password (TCP asks for one).
#
#   pg_cluster.sh start STATE [--durable]  make and start a cluster; STATE/conninfo then names it
#   pg_cluster.sh halt STATE               stop it at once, as a crash would (pg_ctl stop -m immediate)
#   pg_cluster.sh resume STATE             start it again, on the same socket and port
#   pg_cluster.sh stop STATE               stop it and remove it (harmless when there is none), and
#                                          every cluster whose STATE is a folder inside this STATE,
#                                          at any depth
#
# STATE is a folder of the caller's (the build folder's pgtest/); the cluster itself lives under
# /tmp, where the unprivileged user can reach it. Without --durable the cluster does not sync to
# disk: fast, and good enough for data that is thrown away.
set -euo pipefail

usage() {
  echo "usage: $0 start|halt|resume|stop STATE [--durable]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
state=$2
durable=${3:-}

bin=/usr/lib/postgresql/15/bin
[ -x "$bin/pg_ctl" ] || bin="$(dirname "$(command -v pg_ctl 2>/dev/null || echo /nonexistent/pg_ctl)")"
[ -x "$bin/pg_ctl" ] || { echo "pg_cluster.sh: PostgreSQL 15 is not installed (postgresql-15)" >&2; exit 1; }

# The user the server runs as: ourselves, unless we are root.
if [ "$(id -u)" -eq 0 ]; then
  if id postgres >/dev/null 2>&1; then owner=postgres; else owner=nobody; fi
  as_owner() { runuser -u "$owner" -- "$@"; }
else
  owner="$(id -un)"
  as_owner() { "$@"; }
fi

base_of() { [ -f "$state/base" ] && cat "$state/base" || true; }

pg_ctl_run() {
  local base=$1
  shift
  as_owner "$bin/pg_ctl" -D "$base/data" -l "$base/log" "$@"
}

start_server() {
  local base=$1 port=$2
  echo "port = $port" >"$base/data/port.conf"
  pg_ctl_run "$base" -w -t 60 start >/dev/null
}

case "$command" in
start)
  "$0" stop "$state" >/dev/null 2>&1 || true
  mkdir -p "$state"
  base="$(mktemp -d /tmp/quillbox-pg.XXXXXX)"
  echo "$base" >"$state/base"
  chmod 755 "$base"
  chown "$owner" "$base"
  as_owner "$bin/initdb" -D "$base/data" -U quillbox -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$base/initdb.log" 2>&1 ||
    { cat "$base/initdb.log" >&2; exit 1; }
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$base'"
    echo "max_connections = 300"
    echo "include_if_exists = 'port.conf'"
    if [ "$durable" != "--durable" ]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
  } >>"$base/data/postgresql.conf"
  started=""
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if start_server "$base" "$port" 2>/dev/null; then
      started=$port
      break
    fi
  done
  [ -n "$started" ] || { cat "$base/log" >&2; exit 1; }
  echo "$started" >"$state/port"
  echo "host=$base port=$started user=quillbox dbname=quillbox" >"$state/conninfo"
  as_owner "$bin/psql" -q -X -h "$base" -p "$started" -U quillbox -d postgres \
    -c "CREATE DATABASE quillbox" >/dev/null
  echo "PostgreSQL cluster in $base on port $started"
  ;;
halt)
  base="$(base_of)"
  [ -n "$base" ] || { echo "pg_cluster.sh: no cluster in $state" >&2; exit 1; }
  pg_ctl_run "$base" -m immediate -w stop >/dev/null
  ;;
resume)
  base="$(base_of)"
  [ -n "$base" ] || { echo "pg_cluster.sh: no cluster in $state" >&2; exit 1; }
  start_server "$base" "$(cat "$state/port")"
  ;;
stop)
  # Clusters a test made for itself keep their state in folders inside this one, at any depth (a
  # primary and its standby, scripts/pg_standby.sh, in a folder of their own).
  for nested in "$state"/*/; do
    [ -d "$nested" ] && "$0" stop "${nested%/}" || true
  done
  base="$(base_of)"
  if [ -n "$base" ] && [ -d "$base/data" ]; then
    pg_ctl_run "$base" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -n "$base" ] && [[ "$base" == /tmp/quillbox-pg.* ]]; then
    rm -rf "$base"
  fi
  rm -f "$state/base" "$state/port" "$state/conninfo"
  ;;
*) usage ;;
esac
