#!/usr/bin/env bash
# Whole-process speed of `orbdb export` (the SQL script with the rows)
# against sqlite3's .dump on the same rows (id INTEGER, name VARCHAR(40),
# note MEMO filled in one row of ten), best of three runs each:
#   export:        orbdb export FILE > dump.sql   vs  sqlite3 FILE .dump > dump.sql
#   dump and load: sqlite3 FILE .dump | sqlite3 NEW (the peer's whole move)
# Usage: bench/export_speed.sh [ORBDB] [ROWS...]   (default build/orbdb, 1000000)
# Prints wall-clock and CPU seconds, the ratios orbdb / sqlite3 and the peak
# resident memory of the export (bounded: rows go out as they are read).
set -euo pipefail
ORBDB=${1:-build/orbdb}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -eq 0 ] && SIZES=(1000000)
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/install-deps.sh)" >&2; exit 1; }
DIR=$(mktemp -d "${TMPDIR:-/tmp}/export_speed_XXXXXX")
trap 'rm -rf "$DIR"' EXIT

# shellcheck source=bench/best_of_three.sh
source "$(dirname "$0")/best_of_three.sh"

for n in "${SIZES[@]}"; do
  python3 - "$n" "$DIR/rows.tsv" "$DIR/body.tsv" <<'PY'
import random, sys
n = int(sys.argv[1])
random.seed(7)
with open(sys.argv[2], "w") as full, open(sys.argv[3], "w") as body:
    full.write("id\tname\tnote\n")
    for i in range(n):
        note = ("memo %d " % i) + "y" * random.randrange(50, 400) if i % 10 == 0 else "\\N"
        line = "%d\tname %d %s\t%s\n" % (i, i, "x" * random.randrange(0, 20), note)
        full.write(line)
        body.write(line.replace("\\N", ""))
PY
  rm -f "$DIR/t.orb" "$DIR/t.db"
  "$ORBDB" create "$DIR/t.orb"
  "$ORBDB" load "$DIR/t.orb" T --fields 'id INTEGER, name VARCHAR(40), note MEMO' < "$DIR/rows.tsv"
  sqlite3 "$DIR/t.db" "CREATE TABLE T(id INTEGER, name VARCHAR(40), note TEXT);" ".mode tabs" ".import '$DIR/body.tsv' T" \
    "UPDATE T SET note = NULL WHERE note = '';"
  SETUP=":"
  best_of_three sh -c "'$ORBDB' export '$DIR/t.orb' > '$DIR/orb.sql'"
  orb=$BEST orb_cpu=$BEST_CPU orb_kb=$PEAK_KB
  best_of_three sh -c "sqlite3 '$DIR/t.db' .dump > '$DIR/lite.sql'"
  lite=$BEST lite_cpu=$BEST_CPU
  SETUP="rm -f '$DIR/new.db'"
  best_of_three sh -c "sqlite3 '$DIR/t.db' .dump | sqlite3 '$DIR/new.db'"
  move=$BEST move_cpu=$BEST_CPU
  ratio() { echo "$1 / $2" | bc -l; }
  printf 'rows %d  export: wall orbdb %.2f s, sqlite3 .dump %.2f s (ratio %.2f), .dump | sqlite3 %.2f s (ratio %.2f)\n' \
    "$n" "$orb" "$lite" "$(ratio "$orb" "$lite")" "$move" "$(ratio "$orb" "$move")"
  printf 'rows %d  export: cpu orbdb %.2f s, sqlite3 .dump %.2f s (ratio %.2f), .dump | sqlite3 %.2f s (ratio %.2f); peak %d MB; script %d MB vs %d MB\n' \
    "$n" "$orb_cpu" "$lite_cpu" "$(ratio "$orb_cpu" "$lite_cpu")" "$move_cpu" "$(ratio "$orb_cpu" "$move_cpu")" \
    $((orb_kb / 1024)) $(( $(stat -c %s "$DIR/orb.sql") / 1048576 )) $(( $(stat -c %s "$DIR/lite.sql") / 1048576 ))
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
