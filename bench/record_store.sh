#!/usr/bin/env bash
# The production record at factory scale, side by side with the database's own tools: stores of
# ROWS record rows (bench_record_store fill, through the tool's own schema) on SQLite and on a
# PostgreSQL server started for the run (Debian's postgresql, default durability, loopback), and
#  - record summary        against the same figures by one SQL query (sqlite3 / psql)
#  - record export         against sqlite3 -csv / psql \copy of the same columns
#  - peak memory of both commands (/usr/bin/time, the best of three runs is the time)
#  - a production-panel refresh after a burn (bench_record_store panel)
# Usage: bench/record_store.sh [BUILD_DIR] [ROWS ...]   (default build, 1000000)
# Prints a Markdown table. Needs several GB of disk for 10 million rows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000)
cli="$build/src/cli/trv470x-cli"
bench="$build/bench/bench_record_store"
[ -x "$cli" ] && [ -x "$bench" ] || { echo "build trv470x-cli and bench_record_store first" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/var/tmp}/record_store.XXXXXX")"
chmod 755 "$work"
pgbin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
port=$((20000 + RANDOM % 20000))
as_server() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
pg_user="$(if [ "$(id -u)" = 0 ]; then echo nobody; else id -un; fi)"
cleanup() {
  [ -d "$work/pg" ] && as_server "$pgbin/pg_ctl" -D "$work/pg" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/pg"
if [ "$(id -u)" = 0 ]; then chown nobody "$work/pg"; fi
as_server "$pgbin/initdb" -D "$work/pg" -A trust -U "$pg_user" >/dev/null
as_server "$pgbin/pg_ctl" -D "$work/pg" -l "$work/pg/log" -w \
  -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=''" start >/dev/null || { cat "$work/pg/log" >&2; exit 1; }
psql_to() { psql -X -q -h 127.0.0.1 -p "$port" -U "$pg_user" "$@"; }

export QT_QPA_PLATFORM=offscreen
# Seconds (best of three) and peak resident memory in MB (the largest) of a command.
measure() {
  local best="" peak=0 secs kb
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r secs kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$secs"; fi
    [ "$kb" -gt "$peak" ] && peak="$kb"
  done
  echo "$best $((peak / 1024))"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

columns="time, station, programmer, programmer_path, operator, project, chip, mode, pg_crc, roll_data, result, reason, seconds"
figures="SELECT result, reason, COUNT(*), MIN(time), MAX(time) FROM records GROUP BY result, reason"

echo "| engine | rows | summary (s) | one SQL query (s) | × | summary peak (MB) | export (s) | database's CSV (s) | × | export peak (MB) | panel refresh median / slowest (ms) |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for rows in "${sizes[@]}"; do
  for engine in SQLite PostgreSQL; do
    if [ "$engine" = SQLite ]; then
      file="$work/r$rows.sqlite3"
      store="sqlite://$file"
      query=(sqlite3 "$file" "$figures")
      dump=(sh -c "sqlite3 -csv '$file' 'SELECT $columns FROM records ORDER BY id' > '$work/db.csv'")
    else
      db="r$rows"
      psql_to -d postgres -c "CREATE DATABASE $db" >/dev/null
      store="postgresql://$pg_user@127.0.0.1:$port/$db"
      query=(psql -X -q -h 127.0.0.1 -p "$port" -U "$pg_user" -d "$db" -c "$figures")
      dump=(psql -X -q -h 127.0.0.1 -p "$port" -U "$pg_user" -d "$db"
            -c "\\copy (SELECT $columns FROM records ORDER BY id) TO '$work/db.csv' WITH CSV")
    fi
    "$bench" fill "$store" "$rows" >&2
    [ "$engine" = PostgreSQL ] && psql_to -d "$db" -c "VACUUM ANALYZE" >/dev/null
    read -r s_t s_m <<<"$(measure "$cli" --json record summary --store "$store")"
    read -r q_t _ <<<"$(measure "${query[@]}")"
    read -r e_t e_m <<<"$(measure "$cli" record export --store "$store" -o "$work/tool.csv")"
    read -r d_t _ <<<"$(measure "${dump[@]}")"
    panel="$("$bench" panel "$store" 30 | sed -n 's/.*median \([0-9.]*\) ms, slowest \([0-9.]*\) ms.*/\1 \/ \2/p')"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$engine" "$rows" "$s_t" "$q_t" \
      "$(ratio "$s_t" "$q_t")" "$s_m" "$e_t" "$d_t" "$(ratio "$e_t" "$d_t")" "$e_m" "$panel"
    rm -f "$work"/*.csv
    if [ "$engine" = SQLite ]; then rm -f "$file"*; else psql_to -d postgres -c "DROP DATABASE $db" >/dev/null; fi
  done
done
