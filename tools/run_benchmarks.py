#!/usr/bin/env python3
"""Runs every benchmark program of a build tree to the end and prints one table of ours / peer ratios.

usage: tools/run_benchmarks.py [--tiny] [--build DIR] [--only NAME,...] [-- ARGS...]

Each program in DIR/bench (default build/release) runs in turn with its results written as JSON to
DIR/bench-results/<program>.json; a program that fails, crashes or reports a benchmark error does not
stop the others: the failures are listed at the end and the exit status is 1.

The table has two sources:
- a benchmark's own counters "ratio_<peer>" (ours / peer, measured interleaved in the same run), with
  its counters "<name>_ms" and "<name>_MiB" beside them;
- bench/peers.tsv: lines "program <TAB> our benchmark <TAB> peer's benchmark <TAB> what", whose ratio is
  the real time of ours over the real time of the peer's in the same run.
A ratio below 1 means ours is faster. A pair of bench/peers.tsv that a run of its whole program does not
find in the results counts as a failure.

Every program runs with its temporary files, settings and caches (TMPDIR, XDG_CONFIG_HOME,
XDG_CACHE_HOME, XDG_DATA_HOME) in DIR/bench-scratch, which is emptied before and after the run, so
that no benchmark writes outside the build tree.

--tiny runs every benchmark once on its small input (NVT_BENCH_TINY=1): the test run uses it to prove
that every benchmark still works; its figures mean nothing.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Tiny runs: a small photograph instead of the 24-megapixel one for the programs that take theirs
# from the environment, and only the first frame of the camera bracket.
TINY_ENV = {
    "NVT_BENCH_PHOTO": "tests/data/jpeg/iso6400.jpg",
    "NVT_TRANSFORM_BENCH_JPEG": "tests/data/jpeg/iso6400.jpg",
}
TINY_ARGS = {
    "raw_open_bench": ["--benchmark_filter=frame:0/libraw:0"],
    "dng_merge_bench": ["--benchmark_filter=align:0"],
}


def run_program(program, out_dir, extra, env):
    # The benchmark library keeps the last --benchmark_filter, so one given by the caller wins.
    """Runs one program; answers (failure text or None, results dict or None, seconds)."""
    out_file = out_dir / (program.name + ".json")
    if out_file.exists():
        out_file.unlink()
    command = [str(program), f"--benchmark_out={out_file}", "--benchmark_out_format=json"] + extra
    print(f"== {program.name}", flush=True)
    start = time.monotonic()
    try:
        rc = subprocess.call(command, env=env)
    except OSError as e:
        return f"cannot start: {e}", None, 0.0
    seconds = time.monotonic() - start
    results = None
    if out_file.exists():
        try:
            results = json.loads(out_file.read_text())
        except ValueError:
            results = None
    if rc != 0:
        return f"exit status {rc}" if rc > 0 else f"killed by signal {-rc}", results, seconds
    if results is None:
        return "wrote no results (or ran no benchmark)", None, seconds
    errors = [b["name"] for b in results.get("benchmarks", []) if b.get("error_occurred")]
    if errors:
        return "benchmark error in " + ", ".join(errors), results, seconds
    if not results.get("benchmarks"):
        return "ran no benchmark", results, seconds
    return None, results, seconds


def read_peers(path):
    pairs = []
    if not path.exists():
        return pairs
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 3:
            raise SystemExit(f"{path}:{number}: expected program, ours and peer separated by tabs")
        pairs.append((fields[0], fields[1], fields[2], fields[3] if len(fields) > 3 else ""))
    return pairs


def plain_name(name):
    """A benchmark's name without the parts that change with the run's length."""
    return "/".join(part for part in name.split("/") if not part.startswith(("iterations:", "min_time:")))


def ratio_rows(all_results, pairs):
    rows = []
    for program, results in sorted(all_results.items()):
        for b in results.get("benchmarks", []):
            for key, value in b.items():
                if key.startswith("ratio_"):
                    peer = key[len("ratio_"):]
                    times = ", ".join(
                        f"{k[:-3]} {b[k]:.0f} ms" if k.endswith("_ms") else f"{k[:-4]} {b[k]:.0f} MiB"
                        for k in sorted(b)
                        if k.endswith(("_ms", "_MiB"))
                    )
                    rows.append((program, plain_name(b["name"]), peer, value, times))
    for program, ours, peer, what in pairs:
        results = all_results.get(program)
        if results is None:
            continue
        by_name = {plain_name(b["name"]): b for b in results.get("benchmarks", [])}
        if ours not in by_name or peer not in by_name:
            rows.append((program, ours, peer, None, "not found in the results"))
            continue
        a, b = by_name[ours], by_name[peer]
        if a.get("error_occurred") or b.get("error_occurred") or not b.get("real_time"):
            rows.append((program, ours, peer, None, "no time"))
            continue
        # Both times are in their benchmark's own unit.
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
        ta = a["real_time"] * scale[a.get("time_unit", "ns")]
        tb = b["real_time"] * scale[b.get("time_unit", "ns")]
        rows.append((program, ours, peer, ta / tb, what))
    return rows


def print_table(rows):
    print("\nours / peer (below 1: ours is faster)")
    if not rows:
        print("  (no ratios)")
        return
    width_program = max(len(r[0]) for r in rows)
    width_ours = max(len(r[1]) for r in rows)
    width_peer = max(len(r[2]) for r in rows)
    for program, ours, peer, ratio, note in rows:
        shown = f"{ratio:7.3f}" if ratio is not None else "      -"
        print(f"  {program:<{width_program}}  {ours:<{width_ours}}  {peer:<{width_peer}}  {shown}  {note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tiny", action="store_true", help="run every benchmark once on a small input")
    parser.add_argument("--build", default=str(ROOT / "build/release"), help="the build tree")
    parser.add_argument("--only", default="", help="comma-separated program names to run")
    parser.add_argument("args", nargs="*", help="arguments for every program (after --)")
    options = parser.parse_args()

    bench_dir = pathlib.Path(options.build) / "bench"
    programs = sorted(p for p in bench_dir.glob("*_bench") if p.is_file() and os.access(p, os.X_OK))
    if options.only:
        wanted = set(options.only.split(","))
        programs = [p for p in programs if p.name in wanted]
    if not programs:
        print(f"run_benchmarks: no benchmark program in {bench_dir}", file=sys.stderr)
        return 1
    out_dir = pathlib.Path(options.build) / "bench-results"
    out_dir.mkdir(parents=True, exist_ok=True)

    scratch = pathlib.Path(options.build).resolve() / "bench-scratch"
    shutil.rmtree(scratch, ignore_errors=True)
    env = dict(os.environ)
    for variable, folder in (("TMPDIR", "tmp"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                             ("XDG_DATA_HOME", "data")):
        (scratch / folder).mkdir(parents=True, exist_ok=True)
        env[variable] = str(scratch / folder)
    extra = list(options.args)
    if options.tiny:
        env["NVT_BENCH_TINY"] = "1"
        for key, relative in TINY_ENV.items():
            env.setdefault(key, str(ROOT / relative))
        # One iteration of every benchmark that does not fix its own count.
        extra = ["--benchmark_min_time=0.000001"] + extra

    failures = []
    all_results = {}
    durations = []
    for program in programs:
        own = TINY_ARGS.get(program.name, []) if options.tiny else []
        failure, results, seconds = run_program(program, out_dir, own + extra, env)
        durations.append((program.name, seconds))
        if results is not None:
            all_results[program.name] = results
        if failure:
            failures.append((program.name, failure))
            print(f"run_benchmarks: {program.name}: {failure}", file=sys.stderr, flush=True)

    shutil.rmtree(scratch, ignore_errors=True)

    print("\nseconds per program: " + ", ".join(f"{n} {s:.1f}" for n, s in durations))
    rows = ratio_rows(all_results, read_peers(ROOT / "bench/peers.tsv"))
    print_table(rows)
    # A pair that its program's full run does not have is a stale line of peers.tsv (or a renamed
    # benchmark); a run narrowed by a filter need not have it.
    filtered = any(a.startswith("--benchmark_filter") for a in extra)
    for program, ours, peer, ratio, note in rows:
        narrowed = filtered or (options.tiny and program in TINY_ARGS)
        if ratio is None and not narrowed:
            failures.append((program, f"no ratio for {ours} beside {peer}: {note}"))
    if options.tiny:
        print("(a tiny run: the figures above mean nothing)")
    if failures:
        print(f"\n{len(failures)} of {len(programs)} benchmark programs failed:", file=sys.stderr)
        for name, failure in failures:
            print(f"  {name}: {failure}", file=sys.stderr)
        return 1
    print(f"\nall {len(programs)} benchmark programs ran to the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
