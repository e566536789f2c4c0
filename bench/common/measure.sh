# Sourced by the benchmark scripts. measure NAME COMMAND... runs COMMAND 3 times and keeps
# the best CPU time (user + system, which a busy machine disturbs less than wall time) in
# seconds[NAME], that run's wall time, and the largest peak resident set size in rss[NAME]
# (KiB); prints one line. Needs $media, a folder for /usr/bin/time's figures.
declare -A seconds rss
measure() {
  local name=$1; shift
  local best="" wall="" peak=0
  for _ in 1 2 3; do
    local out e u s m t
    /usr/bin/time -o "$media/time.txt" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || true
    out=$(tail -n 1 "$media/time.txt")
    read -r e u s m <<<"$out"
    t=$(awk "BEGIN{print $u + $s}")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; wall=$e; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  seconds[$name]=$best
  rss[$name]=$peak
  printf '%-34s CPU %8.2f s   wall %8.2f s   peak RSS %7d KiB\n' "$name" "$best" "$wall" "$peak"
}
