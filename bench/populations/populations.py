#!/usr/bin/env python3
"""Several populations of the genetic search against one, on every core, side by side in one run.

For each seed 1..N, in turn (the order of the two swapped from one seed to the next, so that a drift
of the machine's speed falls on both):

1. time to the target: `kelvorn-search DATA --target 0.05 --seed S --jobs C` with `--populations C`
   and with one population, each bounded by `--give-up` seconds; the search's own `elapsed_seconds`
   (without reading the file and writing the result) is the time to the target;
2. a minimisation: the same with `--target 0 --time-limit T`; the best error each reaches (none
   when the limit falls before the first candidate is answered, which counts as the worst).

It prints the medians side by side, their ratio, the median of the seeds' own ratios, the share of
seeds where the populations' best error is at least as good as one population's, and the share of
the cores busy (user + system time over wall time and cores) with the processor seconds themselves,
which a busy machine hardly moves. A benchmark, not a test: no ctest runs
it.

    bench/populations/populations.py build/bin/kelvorn-search data/TRAIN.TXT
    bench/populations/populations.py build/bin/kelvorn-search data/TRAIN.TXT --seeds 10 --time-limit 2
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time


def run(program, data, seed, populations, jobs, extra):
    """One search; its result, wall seconds and processor seconds (user + system)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(
        [program, data, "--seed", str(seed), "--jobs", str(jobs), "--populations", str(populations),
         "--json", "-", "--quiet", *extra],
        capture_output=True, text=True, check=False)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0, 1):
        sys.exit(f"{program} ended with {done.returncode}: {done.stderr.strip()}")
    processor = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return json.loads(done.stdout), wall, processor


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="kelvorn-search")
    parser.add_argument("data", help="the data file")
    parser.add_argument("--seeds", type=int, default=40, help="seeds 1..N (default 40)")
    parser.add_argument("--cores", type=int, default=os.cpu_count(),
                        help="the populations and the jobs of both (default: the cores)")
    parser.add_argument("--target", default="0.05", help="the target of the timed searches (default 0.05)")
    parser.add_argument("--give-up", type=float, default=60.0,
                        help="the time limit of a timed search; one that ends there counts its limit")
    parser.add_argument("--time-limit", type=float, default=5.0,
                        help="the time limit of the minimisations (default 5 s)")
    args = parser.parse_args()
    many, cores = args.cores, args.cores

    times = {1: [], many: []}
    busy = {1: [], many: []}
    processor = {1: [], many: []}
    unsolved = {1: 0, many: 0}
    ratios = []
    at_least_as_good = 0
    best = {1: [], many: []}
    for seed in range(1, args.seeds + 1):
        order = (1, many) if seed % 2 else (many, 1)
        elapsed = {}
        for populations in order:
            result, wall, used = run(args.program, args.data, seed, populations, cores,
                                     ["--target", args.target, "--time-limit", str(args.give_up)])
            elapsed[populations] = result["elapsed_seconds"]
            if not result["solved"]:
                unsolved[populations] += 1
            times[populations].append(result["elapsed_seconds"])
            busy[populations].append(used / wall / cores)
            processor[populations].append(used)
        ratios.append(elapsed[1] / elapsed[many])
        errors = {}
        for populations in order:
            result, _, _ = run(args.program, args.data, seed, populations, cores,
                               ["--target", "0", "--time-limit", str(args.time_limit)])
            # None scored before the limit (a first generation longer than it): no error, worse than any.
            errors[populations] = result["best"]["error"] if result["best"] else float("inf")
            best[populations].append(errors[populations])
        at_least_as_good += errors[many] <= errors[1]
        print(f"seed {seed}: to {args.target} {elapsed[1]:.2f} s (1) vs {elapsed[many]:.2f} s ({many}); "
              f"best in {args.time_limit:g} s {errors[1]} (1) vs {errors[many]} ({many})", file=sys.stderr)

    median = {p: statistics.median(times[p]) for p in times}
    print(f"| {args.seeds} seeds, {cores} jobs | 1 population | {many} populations | ratio |")
    print("|---|---|---|---|")
    print(f"| median seconds to {args.target} | {median[1]:.3f} | {median[many]:.3f} | "
          f"{median[1] / median[many]:.2f} × |")
    print(f"| median of the seeds' ratios | | | {statistics.median(ratios):.2f} × |")
    print(f"| not solved within {args.give_up:g} s | {unsolved[1]} | {unsolved[many]} | |")
    print(f"| median processor seconds to {args.target} (the work, which a busy machine hardly moves) | "
          f"{statistics.median(processor[1]):.2f} | {statistics.median(processor[many]):.2f} | "
          f"{statistics.median(processor[1]) / statistics.median(processor[many]):.2f} × |")
    print(f"| share of the cores busy (median) | {statistics.median(busy[1]):.2f} | "
          f"{statistics.median(busy[many]):.2f} | |")
    print(f"| median best error in {args.time_limit:g} s (--target 0) | {statistics.median(best[1]):.4f} | "
          f"{statistics.median(best[many]):.4f} | |")
    print(f"| seeds where {many} populations' best is at least as good | | "
          f"{at_least_as_good} of {args.seeds} ({100 * at_least_as_good / args.seeds:.0f} %) | |")


if __name__ == "__main__":
    main()
