#!/usr/bin/env bash
# Whole-process speed and memory of `orbdb compact` against sqlite3's
# VACUUM INTO on the same rows (id integer, name text, a memo of about
# 300 bytes in one row of ten; an index on id), best of three runs each.
# Usage: bench/compact_speed.sh [ORBDB] [ROWS...]   (default build/orbdb, 1000000)
# Prints wall-clock and CPU seconds of each, their ratios orbdb / sqlite3
# (the goal: at most 2) and the peak resident memory of each.
set -euo pipefail
ORBDB=${1:-build/orbdb}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -eq 0 ] && SIZES=(1000000)
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/install-deps.sh)" >&2; exit 1; }
DIR=$(mktemp -d "${TMPDIR:-/tmp}/compact_speed_XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# shellcheck source=bench/best_of_three.sh
source "$(dirname "$0")/best_of_three.sh"

for n in "${SIZES[@]}"; do
  python3 - "$n" "$DIR/rows.tsv" "$DIR/body.tsv" <<'PY'
import random, sys
n = int(sys.argv[1]); random.seed(11)
with open(sys.argv[2], "w") as full, open(sys.argv[3], "w") as body:
    full.write("id\tname\tnote\n")
    for i in range(n):
        note = ("memo %d " % i) * 30 if i % 10 == 0 else ""
        line = "%d\tname %d %s\t%s\n" % (i, random.randrange(1 << 30), "x" * random.randrange(0, 20), note)
        full.write(line)
        body.write(line)
PY
  rm -f "$DIR/t.orb" "$DIR/t.db"
  "$ORBDB" create "$DIR/t.orb"
  "$ORBDB" load "$DIR/t.orb" T --fields "id INTEGER, name VARCHAR(40), note MEMO" --index id --commit-every 100000 < "$DIR/rows.tsv"
  sqlite3 "$DIR/t.db" "CREATE TABLE T(id INTEGER, name VARCHAR(40), note TEXT);" ".mode tabs" \
    ".import '$DIR/body.tsv' T" "CREATE INDEX idx_id ON T(id);"
  SETUP=":"
  best_of_three "$ORBDB" compact "$DIR/t.orb"
  orb=$BEST orb_cpu=$BEST_CPU orb_kb=$PEAK_KB
  SETUP="rm -f '$DIR/v.db'"
  best_of_three sqlite3 "$DIR/t.db" "VACUUM INTO '$DIR/v.db';"
  sql=$BEST sql_cpu=$BEST_CPU sql_kb=$PEAK_KB
  ratio() { echo "$1 / $2" | bc -l; }
  printf 'rows %d  compact: wall orbdb %.2f s, sqlite3 %.2f s, ratio %.2f; cpu orbdb %.2f s, sqlite3 %.2f s, ratio %.2f; peak %d MB vs %d MB\n' \
    "$n" "$orb" "$sql" "$(ratio "$orb" "$sql")" "$orb_cpu" "$sql_cpu" "$(ratio "$orb_cpu" "$sql_cpu")" \
    $((orb_kb / 1024)) $((sql_kb / 1024))
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
