# Sourced by the whole-process speed scripts of bench/.
#
# best_of_three CMD...: runs CMD three times, each after the command in
# $SETUP, timing each run into "$DIR/time". Leaves the best wall-clock
# seconds in $BEST, the best CPU seconds (user + system, children included)
# in $BEST_CPU and the peak resident kilobytes of the fastest run in
# $PEAK_KB. On a machine shared with other work, compare the CPU figures.
best_of_three() {
  local best="" best_cpu="" wall cpu
  for _ in 1 2 3; do
    eval "$SETUP"
    /usr/bin/time -f "%e %U %S %M" -o "$DIR/time" "$@"
    read -r wall user sys rss < <(tail -1 "$DIR/time")
    cpu=$(echo "$user + $sys" | bc -l)
    if [ -z "$best" ] || (( $(echo "$wall < $best" | bc -l) )); then best=$wall; PEAK_KB=$rss; fi
    if [ -z "$best_cpu" ] || (( $(echo "$cpu < $best_cpu" | bc -l) )); then best_cpu=$cpu; fi
  done
  BEST=$best
  BEST_CPU=$best_cpu
}
