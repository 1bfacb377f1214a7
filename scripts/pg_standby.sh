#!/usr/bin/env bash
# A PostgreSQL primary with a standby made from it by pg_basebackup, for the failover test: both
# throwaway clusters as scripts/pg_cluster.sh makes them (their commits synced to disk), the standby
# streaming the primary's log, and the primary reporting a commit done only once the standby has it
# on disk (synchronous replication), so that no save reported done is lost when the primary dies.
#
#   pg_standby.sh start STATE    make and start both; STATE/conninfo names both hosts, for a session
#                                that takes whichever is the primary (target_session_attrs=read-write)
#   pg_standby.sh halt STATE     stop the primary at once, as a crash would (pg_ctl stop -m immediate)
#   pg_standby.sh promote STATE  make the standby the primary
#   pg_standby.sh stop STATE     stop and remove both (harmless when there are none)
#
# STATE is a folder of the caller's; the primary's state is STATE/primary, the standby's
# STATE/standby (as pg_cluster.sh keeps its own), so that pg_cluster.sh stop of a folder that holds
# STATE stops them too.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cluster="$here/pg_cluster.sh"

usage() {
  echo "usage: $0 start|halt|promote|stop STATE" >&2
  exit 2
}
[ $# -eq 2 ] || usage
command=$1
state=$2

bin=/usr/lib/postgresql/15/bin
[ -x "$bin/pg_ctl" ] || bin="$(dirname "$(command -v pg_ctl 2>/dev/null || echo /nonexistent/pg_ctl)")"
[ -x "$bin/pg_ctl" ] || { echo "pg_standby.sh: PostgreSQL 15 is not installed (postgresql-15)" >&2; exit 1; }

# The user the servers run as: the owner of the primary's folder.
as_owner() {
  local owner
  owner="$(stat -c %U "$(cat "$state/primary/base")")"
  if [ "$(id -un)" = "$owner" ]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}

psql_primary() {
  as_owner "$bin/psql" -X -q -t -A -h "$(cat "$state/primary/base")" -p "$(cat "$state/primary/port")" \
    -U quillbox -d quillbox -c "$1"
}

case "$command" in
start)
  "$0" stop "$state" >/dev/null 2>&1 || true
  mkdir -p "$state/standby"
  bash "$cluster" start "$state/primary" --durable >/dev/null
  primary="$(cat "$state/primary/base")"
  pport="$(cat "$state/primary/port")"
  # The standby's name, which the primary waits for.
  {
    echo "synchronous_standby_names = 'quillbox_standby'"
    echo "synchronous_commit = on"
  } | as_owner tee -a "$primary/data/postgresql.conf" >/dev/null
  as_owner "$bin/pg_ctl" -D "$primary/data" -w reload >/dev/null

  standby="$(mktemp -d /tmp/quillbox-pg.XXXXXX)"
  echo "$standby" >"$state/standby/base"
  chmod 755 "$standby"
  chown "$(stat -c %U "$primary")" "$standby"
  as_owner "$bin/pg_basebackup" -h "$primary" -p "$pport" -U quillbox -D "$standby/data" -X stream -c fast -R \
    >"$standby/basebackup.log" 2>&1 || { cat "$standby/basebackup.log" >&2; exit 1; }
  {
    echo "unix_socket_directories = '$standby'"
    # Once promoted it has no standby of its own to wait for.
    echo "synchronous_standby_names = ''"
  } | as_owner tee -a "$standby/data/postgresql.conf" >/dev/null
  echo "primary_conninfo = 'host=$primary port=$pport user=quillbox application_name=quillbox_standby'" |
    as_owner tee -a "$standby/data/postgresql.auto.conf" >/dev/null
  started=""
  for _ in $(seq 1 20); do
    sport=$((20000 + RANDOM % 40000))
    echo "port = $sport" | as_owner tee "$standby/data/port.conf" >/dev/null
    if as_owner "$bin/pg_ctl" -D "$standby/data" -l "$standby/log" -w -t 60 start >/dev/null 2>&1; then
      started=$sport
      break
    fi
  done
  [ -n "$started" ] || { cat "$standby/log" >&2; exit 1; }
  echo "$started" >"$state/standby/port"
  # Ready once the primary streams to it synchronously.
  for _ in $(seq 1 300); do
    [ "$(psql_primary "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'quillbox_standby'")" = sync ] &&
      break
    sleep 0.1
  done
  [ "$(psql_primary "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'quillbox_standby'")" = sync ] ||
    { echo "pg_standby.sh: the standby does not replicate synchronously" >&2; exit 1; }
  echo "host=$primary,$standby port=$pport,$started user=quillbox dbname=quillbox target_session_attrs=read-write" \
    >"$state/conninfo"
  echo "PostgreSQL primary in $primary on port $pport, standby in $standby on port $started"
  ;;
halt)
  bash "$cluster" halt "$state/primary"
  ;;
promote)
  as_owner "$bin/pg_ctl" -D "$(cat "$state/standby/base")/data" -w promote >/dev/null
  ;;
stop)
  bash "$cluster" stop "$state"
  rm -f "$state/conninfo"
  ;;
*) usage ;;
esac
