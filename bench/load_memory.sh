#!/usr/bin/env bash
# Peak resident memory of one large transaction: `orbdb load --exclusive`
# of ROWS rows in a single transaction (no --commit-every), against the
# sqlite3 shell's .import of the same rows (one transaction too). Each runs
# once; the figures are the peak resident set (GNU time's %M), wall-clock
# seconds and the size of the file written.
# Usage: bench/load_memory.sh [ORBDB] [ROWS]   (default build/orbdb, 10000000)
# A transaction's changed pages beyond 16 MiB wait in a temporary spill
# file, so the engine's peak should stay within the page cache (at most
# 1000 pages) plus 64 MiB whatever ROWS is.
set -euo pipefail
ORBDB=${1:-build/orbdb}
ROWS=${2:-10000000}
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/install-deps.sh)" >&2; exit 1; }
DIR=$(mktemp -d "${TMPDIR:-/tmp}/load_memory_XXXXXX")
trap 'rm -rf "$DIR"' EXIT

python3 "$(dirname "$0")/make_rows.py" "$ROWS" "$DIR/rows.tsv" "$DIR/body.tsv"

"$ORBDB" create "$DIR/t.orb"
/usr/bin/time -f "%e %M" -o "$DIR/orb.time" "$ORBDB" load --exclusive "$DIR/t.orb" T \
  --fields 'id INTEGER, name VARCHAR(40), amount DOUBLE, day DATE' --index id < "$DIR/rows.tsv"
/usr/bin/time -f "%e %M" -o "$DIR/sql.time" sqlite3 "$DIR/t.db" \
  "CREATE TABLE T(id INTEGER, name VARCHAR(40), amount DOUBLE, day DATE);" "CREATE INDEX idx_id ON T(id);" \
  ".mode tabs" ".import '$DIR/body.tsv' T"
read -r orb_wall orb_kb < <(tail -1 "$DIR/orb.time")
read -r sql_wall sql_kb < <(tail -1 "$DIR/sql.time")
"$ORBDB" check "$DIR/t.orb" >/dev/null || { echo "orbdb check found damage" >&2; exit 1; }
printf 'rows %d in one transaction: peak orbdb %d MB (%.1f s, file %d MB), sqlite3 %d MB (%.1f s, file %d MB)\n' \
  "$ROWS" $((orb_kb / 1024)) "$orb_wall" $(($(stat -c %s "$DIR/t.orb") / 1048576)) \
  $((sql_kb / 1024)) "$sql_wall" $(($(stat -c %s "$DIR/t.db") / 1048576))
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
