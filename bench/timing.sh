# Measuring commands with GNU time, for the benchmark scripts that source it.
# Needs $work, a scratch folder. Standard error goes to $measure_stderr
# (default: stays on the terminal).

# measure CMD...: sets seconds and peak_kib (maximum resident set size).
measure() {
  # Standard error left as it is unless asked: reopening /dev/stderr would
  # truncate the file a run's output is sent to.
  if [ -n "${measure_stderr:-}" ]; then
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$measure_stderr"
  else
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  fi
  read -r seconds peak_kib <"$work/time"
}

# best_of N CMD...: the fastest of N runs; peak_kib of that run.
best_of() {
  local runs=$1 best_s= best_kib=
  shift
  for ((i = 0; i < runs; i++)); do
    measure "$@"
    if [ -z "$best_s" ] || awk "BEGIN{exit !($seconds < $best_s)}"; then
      best_s=$seconds best_kib=$peak_kib
    fi
  done
  seconds=$best_s peak_kib=$best_kib
}

# cpu_of N CMD...: the least CPU time (user + system) of N runs, which the
# other work on a shared machine disturbs less than the wall time.
cpu_of() {
  local runs=$1 best= used
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1
    used=$(awk '{ print $1 + $2 }' "$work/cpu")
    if [ -z "$best" ] || awk "BEGIN{exit !($used < $best)}"; then best=$used; fi
  done
  cpu=$best
}
