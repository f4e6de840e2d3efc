#!/usr/bin/python3
"""What each search of kelvorn-search costs and finds, side by side on tables from 150 to 50,000 rows.

For each table: the exhaustive map (the ground truth), successive halving with eta 3 and 4, and,
where the program has --populations, the genetic search with one population and with one a core;
all with --folds 5 --target 0 and one seed. For each run: the wall time, the share of the map's
training epochs it did, the best setting's rank in the map (through --compare where the map was
computed in this run or kept from an earlier one) and its held-out error, its processor time (user +
system), and the share of the cores it kept busy: that processor time over wall time times the cores
it was given.

    /usr/bin/python3 bench/searches/searches.py build
    /usr/bin/python3 bench/searches/searches.py build --tables sample,wide --json figures.json
    /usr/bin/python3 bench/searches/searches.py build --tables rows5000,rows50000 --no-map rows50000
    /usr/bin/python3 bench/searches/searches.py build --tables rows5000 --parts 4,16 --only-parts

It is a benchmark, not a test: a map of the large tables takes hours, so --no-map leaves it out (the
halving then ranks its best among the settings it measured only), and --workdir keeps the tables and
maps for a later run (--reuse takes a map already there).

--parts N,M,... adds, for each table, the first of N parts of the halving (eta 3, --shard 1/N) on the
same cores: a part's wall and processor time beside the whole halving's show how a table too large for
one machine divides over N machines of a job array (each machine halves its own share).
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")


# ---------------------------------------------------------------- tables


def friedman(rows, inputs, seed):
    """Friedman's first regression problem (five inputs matter, the rest are noise), every column
    scaled to [0, 1]."""
    import numpy as np
    from sklearn import datasets

    x, y = datasets.make_friedman1(n_samples=rows, n_features=inputs, noise=0.5, random_state=seed)
    table = np.column_stack([x, y])
    low, high = table.min(axis=0), table.max(axis=0)
    return (table - low) / np.where(high > low, high - low, 1.0)


def public(loader):
    """A table that Debian's scikit-learn ships (no download), every column scaled to [0, 1]."""
    import numpy as np

    x, y = loader(return_X_y=True)
    table = np.column_stack([x, y])
    low, high = table.min(axis=0), table.max(axis=0)
    return (table - low) / np.where(high > low, high - low, 1.0)


def diabetes():
    from sklearn import datasets

    return public(datasets.load_diabetes)


def write_table(path, table):
    with open(path, "w", encoding="utf-8") as out:
        for row in table:
            out.write(",".join(repr(float(v)) for v in row) + "\n")


TABLES = {
    # name: (what it is, how it is made)
    "sample": ("the sample TRAIN.TXT, 150 × 4", None),
    "wide": ("synthetic Friedman, 506 × 13", lambda: friedman(506, 13, 1)),
    "diabetes": ("diabetes progression, 442 × 10 (public)", diabetes),
    "rows5000": ("synthetic Friedman, 5,000 × 10", lambda: friedman(5000, 10, 2)),
    "rows50000": ("synthetic Friedman, 50,000 × 8", lambda: friedman(50000, 8, 3)),
}


def table_file(name, workdir):
    if name == "sample":
        return os.path.join(ROOT, "data", "TRAIN.TXT")
    path = os.path.join(workdir, name + ".txt")
    if not os.path.exists(path):
        write_table(path, TABLES[name][1]())
    return path


# ---------------------------------------------------------------- runs


def run(command):
    """Runs the command; its wall time and its processor time (user + system) in seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if done.returncode not in (0, 1):
        sys.exit("searches.py: " + " ".join(command) + " failed:\n" + done.stderr)
    return wall, cpu


def has_populations(program):
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    return "--populations" in help_text


def searches(program, cores, genetic_limit):
    """The searches of a table: a name and the options that make it."""
    listed = [
        ("exhaustive", ["--search", "exhaustive"]),
        ("halving η 3", ["--search", "halving", "--eta", "3"]),
        ("halving η 4", ["--search", "halving", "--eta", "4"]),
    ]
    # The place of the genetic search with one population and with one a core, once the program has
    # them; a time limit, as its minimisation runs to a limit.
    if has_populations(program):
        for populations in (1, cores):
            listed.append((f"genetic P = {populations}", ["--search", "genetic", "--populations", str(populations),
                                                          "--time-limit", str(genetic_limit)]))
    return listed


def measure(program, name, data, workdir, options, jobs, reuse, no_map):
    common = ["--target", "0", "--folds", "5", "--seed", "1", "--jobs", str(jobs), "--quiet"]
    rows = []
    map_json = os.path.join(workdir, name + "-map.json")
    map_csv = os.path.join(workdir, name + "-map.csv")
    for search, extra in options:
        exhaustive = search == "exhaustive"
        if exhaustive and no_map:
            continue
        result = os.path.join(workdir, f"{name}-{search.replace(' ', '').replace('=', '')}.json")
        command = [program, data, *extra, *common, "--json", map_json if exhaustive else result]
        if exhaustive:
            if reuse and os.path.exists(map_json) and os.path.exists(map_csv):
                figures = json.load(open(map_json, encoding="utf-8"))
                rows.append(row_of(name, search, figures, figures["elapsed_seconds"], None, jobs, reused=True))
                continue
            command += ["--log", map_csv]
        elif "halving" in extra and os.path.exists(map_json) and os.path.exists(map_csv):
            command += ["--compare", map_json, map_csv]
        wall, cpu = run(command)
        figures = json.load(open(map_json if exhaustive else result, encoding="utf-8"))
        rows.append(row_of(name, search, figures, wall, cpu, jobs))
        print(format_row(rows[-1]), flush=True)
    return rows


def measure_parts(program, name, data, workdir, jobs, counts):
    """The first part of N of the halving (eta 3) for each N: the share of the work one machine of N does."""
    common = ["--target", "0", "--folds", "5", "--seed", "1", "--jobs", str(jobs), "--quiet"]
    rows = []
    for count in counts:
        stem = os.path.join(workdir, f"{name}-halving-part1of{count}")
        command = [program, data, "--search", "halving", "--eta", "3", "--shard", f"1/{count}", *common,
                   "--json", stem + ".json", "--log", stem + ".csv"]
        wall, cpu = run(command)
        figures = json.load(open(stem + ".json", encoding="utf-8"))
        row = row_of(name, f"halving η 3, part 1 of {count}", figures, wall, cpu, jobs)
        rows.append(row)
        print(format_row(row), flush=True)
    return rows


def row_of(table, search, figures, wall, cpu, jobs, reused=False):
    rank = figures.get("best_rank")
    if figures["search"] == "exhaustive":
        rank = {"rank": 1, "among": "map"}
    best = figures.get("best") or {}
    return {
        "table": table,
        "search": search,
        "wall_seconds": wall,
        "cpu_seconds": cpu,
        "jobs": jobs,
        "busy": cpu / (wall * jobs) if cpu is not None else None,
        "map_share": figures.get("map_share", 1.0 if figures["search"] == "exhaustive" else None),
        "rank": rank["rank"] if rank else None,
        "rank_among": rank["among"] if rank else None,
        "error": best.get("error"),
        "best": {k: best.get(k) for k in ("learning_rate", "momentum", "neurons", "epochs")},
        "reused": reused,
    }


def format_row(row):
    wall = f"{row['wall_seconds']:.1f}"
    busy = "" if row["busy"] is None else f"{row['busy']:.2f}"
    share = "" if row["map_share"] is None else f"{100 * row['map_share']:.1f} %"
    rank = "" if row["rank"] is None else (str(row["rank"]) if row["rank_among"] == "map" else f"({row['rank']} of measured)")
    error = "" if row["error"] is None else f"{row['error']:.4f}"
    cpu = "" if row["cpu_seconds"] is None else f"{row['cpu_seconds']:.1f}"
    return (f"| {row['table']} | {row['search']} | {wall}{' (kept)' if row['reused'] else ''} | {cpu} | {share} | {rank} "
            f"| {error} | {busy} |")


def table_of(rows):
    lines = ["| table | search | wall s | CPU s | share of the map's epochs | best's rank in the map | held-out error "
             "| cores busy |",
             "|---|---|---|---|---|---|---|---|"]
    lines += [format_row(row) for row in rows]
    # The halving's time beside the map's, where both ran.
    # The processor time's ratio is the one a busy machine hardly moves.
    maps = {row["table"]: row for row in rows if row["search"] == "exhaustive" and not row["reused"]}
    ratios = [f"{row['table']} {row['search']}: {row['wall_seconds'] / maps[row['table']]['wall_seconds']:.3f} × the "
              f"map's wall time, {row['cpu_seconds'] / maps[row['table']]['cpu_seconds']:.3f} × its processor time"
              for row in rows if row["search"] != "exhaustive" and row["table"] in maps]
    return "\n".join(lines + [""] + ratios) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (its bin/kelvorn-search)")
    parser.add_argument("--tables", default=",".join(TABLES), help="comma-separated: " + ", ".join(TABLES))
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="kelvorn-search's --jobs (default: the cores)")
    parser.add_argument("--no-map", default="", help="tables whose exhaustive map is left out, comma-separated")
    parser.add_argument("--genetic-seconds", type=float, default=10.0, help="the genetic search's time limit")
    parser.add_argument("--workdir", default=os.path.join(ROOT, "build", "bench-searches"))
    parser.add_argument("--reuse", action="store_true", help="take a map kept in --workdir instead of computing it")
    parser.add_argument("--parts", default="", help="part counts N: also the halving's first part of N, comma-separated")
    parser.add_argument("--only-parts", action="store_true", help="run the parts alone, not the searches")
    parser.add_argument("--searches", default="", help="the searches to run, by name, comma-separated "
                        "(exhaustive, 'halving η 3', 'halving η 4', 'genetic P = 1', 'genetic P = CORES'; default: all)")
    parser.add_argument("--json", help="every figure, written after each table")
    parser.add_argument("--output", help="the Markdown table (default: standard output)")
    args = parser.parse_args()

    program = os.path.join(os.path.abspath(args.build), "bin", "kelvorn-search")
    os.makedirs(args.workdir, exist_ok=True)
    no_map = set(filter(None, args.no_map.split(",")))
    rows = []
    for name in args.tables.split(","):
        if name not in TABLES:
            sys.exit(f"searches.py: '{name}' is not a table: " + ", ".join(TABLES))
        data = table_file(name, args.workdir)
        print(f"{name}: {TABLES[name][0]}", flush=True)
        if not args.only_parts:
            options = searches(program, args.jobs, args.genetic_seconds)
            if args.searches:
                chosen = args.searches.split(",")
                options = [option for option in options if option[0] in chosen]
            rows += measure(program, name, data, args.workdir, options, args.jobs, args.reuse, name in no_map)
        counts = [int(n) for n in args.parts.split(",") if n]
        rows += measure_parts(program, name, data, args.workdir, args.jobs, counts)
        if args.json:
            with open(args.json, "w", encoding="utf-8") as out:
                json.dump({"jobs": args.jobs, "cores": os.cpu_count(), "rows": rows}, out, indent=1)
    text = table_of(rows)
    if args.output:
        with open(args.output, "w", encoding="utf-8") as out:
            out.write(text)
    else:
        print(text)


if __name__ == "__main__":
    main()
