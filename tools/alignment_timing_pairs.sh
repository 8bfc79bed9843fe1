#!/usr/bin/env bash
# Times the merge of aligned brackets with two versions of the code in one run, so that both see
# the same machine at the same time: the alignment benchmark (bench/alignment_bench.cpp) of an old
# git revision against that of this working tree (or of another revision).
#
#   tools/alignment_timing_pairs.sh [--old REV] [--new REV|tree] [--reps N] [--runs K] [--case FILTER]...
#
#   --old REV    the revision to compare with (default main)
#   --new X      "tree" (default): this working tree, built in build/release; or a revision
#   --reps N     repetitions of every case (default 5)
#   --runs K     merges timed in each benchmark process, of which the fastest counts (default 3):
#                on a machine shared with other work a single merge's time varies by half
#   --case F     a benchmark (a --benchmark_filter regular expression) in place of the default
#                cases; may be given more than once
#
# A revision is checked out as a git worktree in build/timing/<commit>/src and built there (release,
# the target alignment_bench only, the shared ccache); the worktree and its build stay for the next
# run (remove them with "git worktree remove build/timing/<commit>/src"; after deleting build/,
# "git worktree prune"). Then the cases run one benchmark process at a time, old and new
# alternately (old first in odd repetitions, new first in even ones, so that a machine warming up
# or getting busy favours neither), and each pair prints as
#   <case>  rep <n>  old <ms>  new <ms>  new/old <ratio>
# followed by each case's median ratio and those of all pairs together (median, geometric mean). A
# process that fails, or whose benchmark reports an error (a frame left unaligned, a picture off the
# truth), prints "error" for its time.
#
# On a machine shared with other work (a load above its cores), a revision timed against itself
# gives per-case medians of 0.88 to 1.15 over 5 pairs and 0.95 / 1.00 over all 25 pairs: judge a
# limit such as 1.25 by the pooled figures, with --reps 10 or more.
#
# The default cases: the seam (3000 x 2000, the brightest frame moved by 102 and by 120 pixels,
# rigid), a camera held by hand (3000 x 2000, cases 2 and 4 of the benchmark), and a rigid move of
# the brightest frame at 2592 x 1728. Each benchmark times the merge alone (loading, aligning,
# blending) from frames written before it; a revision whose benchmark still timed the writing of the
# frames as well gives times that are not comparable, which the script warns about.
#
# To see the noise of the machine, compare a revision with itself: --old HEAD --new HEAD.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

old=main
new=tree
reps=5
runs=3
cases=()
while (($#)); do
  case "$1" in
    --old) old=$2; shift 2 ;;
    --new) new=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --case) cases+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "alignment_timing_pairs: unknown argument $1" >&2; exit 2 ;;
  esac
done
if ((${#cases[@]} == 0)); then
  cases=('^BM_merge_seam/move:102/' '^BM_merge_seam/move:120/' '^BM_merge_hand_held/case:2/scene:2/'
    '^BM_merge_hand_held/case:4/scene:0/' '^BM_merge_moved_bracket/darkest:0/shift:200/')
fi
jobs=$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))

# build_revision <rev>: builds alignment_bench of the revision; prints the program's path.
build_revision() {
  local commit dir
  commit=$(git rev-parse --verify "$1^{commit}")
  dir=$root/build/timing/${commit:0:12}
  if [ ! -d "$dir/src" ]; then
    mkdir -p "$dir"
    git worktree add --detach "$dir/src" "$commit" >&2
  fi
  if [ ! -f "$dir/build/build.ninja" ]; then
    CCACHE_BASEDIR="$dir/src" cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNVT_BUILD_TESTS=OFF -DNVT_BUILD_APP=OFF >&2
  fi
  CCACHE_BASEDIR="$dir/src" cmake --build "$dir/build" -j "$jobs" --target alignment_bench >&2
  echo "$dir/build/bench/alignment_bench"
}

# build_tree: builds alignment_bench of this working tree; prints the program's path.
build_tree() {
  if [ ! -f build/release/build.ninja ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVT_BUILD_TESTS=OFF >&2
  fi
  cmake --build build/release -j "$jobs" --target alignment_bench >&2
  echo "$root/build/release/bench/alignment_bench"
}

source_of() {  # source_of <rev|tree>: the benchmark's source text
  if [ "$1" = tree ]; then cat bench/alignment_bench.cpp; else git show "$1:bench/alignment_bench.cpp"; fi
}

old_program=$(build_revision "$old")
if [ "$new" = tree ]; then new_program=$(build_tree); else new_program=$(build_revision "$new"); fi
if ! diff -q <(source_of "$old") <(source_of "$new") >/dev/null; then
  echo "alignment_timing_pairs: the two revisions' bench/alignment_bench.cpp differ: the pairs compare the benchmarks too" >&2
fi
for text in "$(source_of "$old")" "$(source_of "$new")"; do
  if ! grep -q 'write_frames' <<<"$text"; then
    echo "alignment_timing_pairs: a benchmark times the writing of the frames as well; its times are not comparable" >&2
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/alignment-timing-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# time_of <program> <filter>: the real time (ms) of the fastest of the runs of the one benchmark the
# filter selects, or "error".
time_of() {
  local out=$scratch/result.json
  rm -f "$out"
  if ! TMPDIR=$scratch "$1" --benchmark_filter="$2" --benchmark_repetitions="$runs" --benchmark_out="$out" \
    --benchmark_out_format=json >/dev/null 2>"$scratch/stderr"; then
    echo error
    return
  fi
  python3 - "$out" <<'EOF'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
if not runs or len({b["run_name"] for b in runs}) != 1 or any(b.get("error_occurred") for b in runs):
    print("error")
else:
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    print(f'{min(b["real_time"] * scale[b["time_unit"]] for b in runs):.0f}')
EOF
}

echo "old: $old ($old_program)"
echo "new: $new ($new_program)"
results=$scratch/pairs.tsv
: >"$results"
for ((rep = 1; rep <= reps; rep++)); do
  for c in "${cases[@]}"; do
    if ((rep % 2)); then
      t_old=$(time_of "$old_program" "$c"); t_new=$(time_of "$new_program" "$c")
    else
      t_new=$(time_of "$new_program" "$c"); t_old=$(time_of "$old_program" "$c")
    fi
    ratio=-
    if [ "$t_old" != error ] && [ "$t_new" != error ]; then
      ratio=$(python3 -c "print(f'{$t_new / $t_old:.3f}')")
      printf '%s\t%s\n' "$c" "$ratio" >>"$results"
    fi
    printf '%-45s rep %d  old %6s ms  new %6s ms  new/old %s\n' "$c" "$rep" "$t_old" "$t_new" "$ratio"
  done
done
echo "median new/old by case:"
python3 - "$results" <<'EOF'
import statistics, sys
by_case = {}
for line in open(sys.argv[1]):
    case, ratio = line.rstrip("\n").split("\t")
    by_case.setdefault(case, []).append(float(ratio))
for case, ratios in by_case.items():
    print(f"  {case:45s} {statistics.median(ratios):.3f}  (from {min(ratios):.3f} to {max(ratios):.3f}, {len(ratios)} pairs)")
pooled = [r for ratios in by_case.values() for r in ratios]
if pooled:
    print(f"  {'all cases':45s} {statistics.median(pooled):.3f}  (geometric mean {statistics.geometric_mean(pooled):.3f}, "
          f"{len(pooled)} pairs)")
EOF
