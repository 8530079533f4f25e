# Sourced by the benchmark scripts: the build folder to measure and the Wine
# flavour for it, and a clear word when a step fails.
#   bench_build [folder]   sets $build to the absolute build folder: the one
#                          given (relative or absolute), else the shipped i686
#                          build where this machine runs 32-bit code, else
#                          the x86_64 one
#   bench_arch <exe>       sets and exports KELO_ARCH from the program's
#                          machine type unless it is set already
#   bench_need <file> <hint>  fails with the hint when the file is missing
#   bench_prefix <root>    a prefix of the test harness (own X screen) under
#                          root, removed at exit, with one wine server kept
#                          running for the whole run so that no program
#                          measured pays for its start
#   bench_machine          prints which machine and Wine the run measures
#                          (after wine-env.sh is sourced)
#   bench_figure <name> <unit> <value>...   prints "figure <name>: median ...
#                          (min-max ..., n runs, spread s %)" for the values of
#                          the runs; the spread is the middle half of the runs
#                          (quarter to three quarters) in per cent of the median
#   bench_median <name> <file>   the median of a figure line in the file
#   bench_spread <name> <file>   the spread (per cent) of a figure line
#   bench_runs [n]         prints the number of runs to make of each side: n
#                          (default 7), never fewer than 7
#   bench_steady <file> <name>...   true when every named figure in the file
#                          strays no more than $bench_max_spread % (25, or
#                          KELO_BENCH_MAX_SPREAD); else says which one does
#   bench_attempts         how often a run whose figures stray is made again
#                          ($bench_max_attempts: 3, or KELO_BENCH_ATTEMPTS)
#   bench_again <attempt>  says so after an attempt that strayed
#   bench_alternate <runs> <name-a> <fn-a> <name-b> <fn-b> [unit]   calls the
#                          two functions in turn (A B A B ...), runs times
#                          each; each prints the seconds (or ms) of one run;
#                          prints both figures
#   bench_ratio <label> <ours> <peer> <goal>   prints ours / peer against
#                          the goal, with $bench_reproduce
# $top is the tree's top folder; $bench_reproduce the command line that
# repeats the run (set by each script).
bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
top=$bench_top
trap 'echo "bench: failed (exit $?) at ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND" >&2' ERR
set -o errtrace

bench_build() {
  local given=${1:-}
  if [ -z "$given" ]; then
    if "$bench_top/scripts/can-run-i386.sh"; then given=$bench_top/build/i686; else given=$bench_top/build/x86_64; fi
    echo "bench: build folder $given" >&2
  fi
  [ -d "$given" ] || { echo "bench: no build folder $given (scripts/build.sh <arch> -DKELO_BUILD_TESTS=ON)" >&2; exit 1; }
  build=$(cd "$given" && pwd)
}

bench_arch() {
  if [ -z "${KELO_ARCH:-}" ]; then
    if file "$1" | grep -q 'x86-64'; then KELO_ARCH=x86_64; else KELO_ARCH=i686; fi
  fi
  export KELO_ARCH
  if [ "$KELO_ARCH" = i686 ] && ! "$bench_top/scripts/can-run-i386.sh"; then
    echo "bench: $1 is a 32-bit program and this machine cannot run 32-bit code" >&2
    exit 1
  fi
}

bench_need() {
  [ -e "$1" ] || { echo "bench: $1 missing ($2)" >&2; exit 1; }
}

bench_prefix() {
  bench_root=$1
  bash "$bench_top/scripts/harness.sh" setup "$bench_root" >&2
  trap 'bash "$bench_top/scripts/harness.sh" cleanup "$bench_root" >/dev/null 2>&1 || true' EXIT
  source "$bench_top/scripts/wine-env.sh"
  export WINEPREFIX=$bench_root/prefix DISPLAY=$(cat "$bench_root/display")
  "$WINESERVER" -p
}

# Wine wants an absolute prefix path.
if [ -n "${WINEPREFIX:-}" ]; then export WINEPREFIX=$(realpath -m "$WINEPREFIX"); fi

bench_machine() {
  local cpu cores
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  cores=$(nproc)
  echo "machine: ${cpu:-unknown CPU}, $cores cores, $(uname -sr); load average at the start:" \
       "$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "wine: $("$WINELOADER" --version 2>/dev/null || echo unknown) ($WINELOADER), prefix $prefix_arch," \
       "build ${KELO_ARCH:-i686}"
  echo "reproduce: $bench_reproduce"
}

bench_max_spread=${KELO_BENCH_MAX_SPREAD:-25}
bench_max_attempts=${KELO_BENCH_ATTEMPTS:-3}
bench_min_runs=7

# The same quantiles as BenchFigures.h, so that a figure reads alike
# whichever side printed it.
bench_figure() {
  local name=$1 unit=$2; shift 2
  printf '%s\n' "$@" | sort -g | awk -v name="$name" -v unit="$unit" '
    function q(p,  at, lo, hi) {
      at = p * (NR - 1); lo = int(at) + 1; hi = (lo < NR) ? lo + 1 : lo
      return a[lo] + (a[hi] - a[lo]) * (at - int(at))
    }
    { a[NR] = $1 }
    END {
      if (NR == 0) { printf "figure %s: no runs\n", name; exit }
      m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
      s = (NR > 1 && m > 0) ? 100 * (q(0.75) - q(0.25)) / m : 0
      f = (unit == "ms") ? "%.0f" : "%.3f"
      printf "figure %s: median " f " %s (min-max " f "-" f " %s, %d runs, spread %.0f %%)\n", name, m, unit, a[1], a[NR], unit, NR, s
    }'
}

bench_median() {
  tr -d '\r' <"$2" | sed -n "s/^figure $1: median \([0-9.]*\) .*/\1/p" | head -n 1
}

bench_spread() {
  tr -d '\r' <"$2" | sed -n "s/^figure $1: .*spread \([0-9.]*\) %.*/\1/p" | head -n 1
}

bench_runs() {
  local n=${1:-$bench_min_runs}
  [ "$n" -ge "$bench_min_runs" ] || { echo "bench: $n runs asked, $bench_min_runs made" >&2; n=$bench_min_runs; }
  echo "$n"
}

bench_steady() {
  local file=$1 name spread steady=0; shift
  for name in "$@"; do
    spread=$(bench_spread "$name" "$file")
    if [ -z "$spread" ]; then
      echo "bench: no spread for \"$name\"" >&2; steady=1
    elif awk -v s="$spread" -v m="$bench_max_spread" 'BEGIN { exit !(s > m) }'; then
      echo "bench: \"$name\" strays $spread % (more than $bench_max_spread %)" >&2; steady=1
    fi
  done
  return $steady
}

bench_attempts() { seq "$bench_max_attempts"; }

# After an attempt whose figures strayed: whether another follows.
bench_again() {
  if [ "$1" -lt "$bench_max_attempts" ]; then
    echo "bench: attempt $1 strays; measuring again" >&2
  else
    echo "bench: the figures still stray after $1 attempts: the machine is too busy for one answer;" \
         "the ratio below is from the last attempt" >&2
  fi
}

bench_alternate() {
  local runs=$1 name_a=$2 fn_a=$3 name_b=$4 fn_b=$5 unit=${6:-s} i
  local -a ta=() tb=()
  for i in $(seq "$runs"); do
    ta+=("$($fn_a)")
    tb+=("$($fn_b)")
  done
  bench_figure "$name_a" "$unit" "${ta[@]}"
  bench_figure "$name_b" "$unit" "${tb[@]}"
}

bench_ratio() {
  local label=$1 ours=$2 peer=$3 goal=$4
  awk -v l="$label" -v o="$ours" -v p="$peer" -v g="$goal" -v cmd="$bench_reproduce" 'BEGIN {
    if (o == "" || p == "" || p + 0 == 0) { printf "RATIO %s: not measured\n", l; exit }
    r = o / p
    printf "RATIO %s: %.2fx (%s / %s; goal <= %s: %s)  [reproduce: %s]\n", l, r, o, p, g, (r <= g + 0) ? "met" : "not met", cmd
  }'
}
