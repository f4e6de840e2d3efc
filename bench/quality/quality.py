#!/usr/bin/python3
"""How good is the network kelvorn-search hands over, on rows it never saw?

For each table and each seeded split, a fifth of the rows is kept out as test rows; the rest are
scaled to [0, 1] (the scaling fitted on them alone, then applied to the test rows too) and given to
kelvorn-search's exhaustive map, once with --folds 5 and once with --validation 0.25. The saved
network (or committee) is applied to the test rows with kelvorn-predict and its mean absolute error
is set beside the error kelvorn-search said to expect and beside scikit-learn's ridge regression,
random forest, histogram gradient boosting and multi-layer perceptron, each with its defaults and
tuned by a 5-fold grid search on the same training rows.

Run it with Debian's Python (/usr/bin/python3), which has python3-sklearn:

    /usr/bin/python3 bench/quality/quality.py build --tables iris,wine --splits 2
    /usr/bin/python3 bench/quality/quality.py build --quick

Every error is a mean absolute error in the scaled units of the value to learn (its training range
is 0 to 1), so the tables' figures compare with each other.
"""

import argparse
import csv
import datetime
import hashlib
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def ensure_packages():
    """Installs the benchmark's Debian packages (packages.txt) when one is missing."""
    try:
        import sklearn  # noqa: F401
        return
    except ImportError:
        pass
    with open(os.path.join(HERE, "packages.txt"), encoding="utf-8") as listing:
        packages = listing.read().split()
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "ensure-packages.sh"), *packages], check=True)
    try:
        import sklearn  # noqa: F401
    except ImportError:
        sys.exit("quality.py: scikit-learn is installed for Debian's Python: run this with /usr/bin/python3")


# The machine is shared: one thread per fit (BLAS and OpenMP), parallel only where --model-jobs says.
# Set before numpy is first imported, which fixes its thread pools.
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(variable, "1")

ensure_packages()

import numpy as np  # noqa: E402
from sklearn import datasets  # noqa: E402
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.linear_model import Ridge  # noqa: E402
from sklearn.model_selection import GridSearchCV, KFold  # noqa: E402
from sklearn.neural_network import MLPRegressor  # noqa: E402


# ---------------------------------------------------------------- tables


def synthetic_friedman(rows, inputs, seed):
    """Friedman's first regression problem (five inputs matter, the rest are noise)."""
    x, y = datasets.make_friedman1(n_samples=rows, n_features=inputs, noise=0.5, random_state=seed)
    return x, y


def synthetic_wave(rows, seed):
    """Two inputs: y = sin(2π·x₁)·x₂ plus a little noise; small enough for a quick run."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0.0, 1.0, size=(rows, 2))
    y = np.sin(2.0 * math.pi * x[:, 0]) * x[:, 1] + rng.normal(0.0, 0.05, size=rows)
    return x, y


def synthetic_levels(rows, seed):
    """Three inputs and a target of three levels set by the sign of a curved boundary."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0.0, 1.0, size=(rows, 3))
    score = x[:, 0] ** 2 + 0.8 * x[:, 1] - 0.6 * x[:, 2]
    y = np.digitize(score, [0.25, 0.75]).astype(float)
    return x, y


# Every table: a loader of (inputs, target) and what it is. The public ones are the data sets
# scikit-learn ships inside its Debian package (no download); the classes of a classification table
# are its target values, scaled to [0, 1] like every other column.
TABLES = {
    "iris": (lambda: datasets.load_iris(return_X_y=True), "iris flowers, 3 classes (public)"),
    "wine": (lambda: datasets.load_wine(return_X_y=True), "wine cultivars, 3 classes (public)"),
    "diabetes": (lambda: datasets.load_diabetes(return_X_y=True), "diabetes progression, regression (public)"),
    "cancer": (lambda: datasets.load_breast_cancer(return_X_y=True), "breast cancer, 2 classes (public)"),
    "friedman": (lambda: synthetic_friedman(250, 5, 7), "Friedman #1, 5 inputs, noise 0.5 (synthetic)"),
    "levels": (lambda: synthetic_levels(200, 11), "3 inputs, 3 levels (synthetic)"),
    "wave": (lambda: synthetic_wave(50, 5), "sin(2πx₁)·x₂, 2 inputs (synthetic, small)"),
}
DEFAULT_TABLES = ["levels", "iris", "friedman", "wine", "diabetes"]
QUICK_TABLES = ["wave"]


def split_rows(rows, seed, test_share=0.2):
    """A seeded shuffle: the first fifth (rounded) is the test rows, the rest the training rows."""
    order = np.random.default_rng(seed).permutation(rows)
    test = int(round(rows * test_share))
    return np.sort(order[test:]), np.sort(order[:test])


def scale(train, test):
    """Every column to [0, 1] by the training rows' minimum and maximum (a constant column: 0)."""
    low = train.min(axis=0)
    span = train.max(axis=0) - low
    span[span == 0] = 1.0
    return (train - low) / span, (test - low) / span


def write_table(path, table):
    """The tool's data format: one comma-separated row per line, no header, the target last."""
    with open(path, "w", encoding="ascii") as out:
        for row in table:
            out.write(",".join(f"{value:.10g}" for value in row) + "\n")


# ---------------------------------------------------------------- kelvorn


def earlier_result(result_path, network, train_path, scoring, seed):
    """The result of an earlier map of these very training rows, scoring and seed, or None."""
    if not (os.path.exists(result_path) and os.path.exists(network)):
        return None
    with open(result_path, encoding="utf-8") as handle:
        result = json.load(handle)
    with open(train_path, "rb") as handle:
        sha = hashlib.sha256(handle.read()).hexdigest()
    same_scoring = scoring in (result.get("scoring") or {})
    if (result.get("data", {}).get("sha256") != sha or result.get("seed") != seed or not same_scoring or
            not result.get("complete")):
        return None
    return result


def run_kelvorn(bindir, train_path, test_path, workdir, scoring, seed, jobs, time_limit, reuse):
    """One exhaustive map, its saved network applied to the test rows; returns what was measured."""
    name = "folds" if scoring == "folds" else "validation"
    network = os.path.join(workdir, f"{name}-net.json")
    result_path = os.path.join(workdir, f"{name}-result.json")
    predictions = os.path.join(workdir, f"{name}-predictions.csv")
    command = [os.path.join(bindir, "kelvorn-search"), train_path, "--search", "exhaustive", "--target", "0",
               "--seed", str(seed), "--jobs", str(jobs), "--save-network", network, "--json", result_path,
               "--quiet"]
    command += ["--folds", "5"] if scoring == "folds" else ["--validation", "0.25"]
    if time_limit:
        command += ["--time-limit", str(time_limit)]
    result = earlier_result(result_path, network, train_path, scoring, seed) if reuse else None
    reused = result is not None
    if not reused:
        started = time.monotonic()
        search = subprocess.run(command, capture_output=True, text=True)
        seconds = time.monotonic() - started
        # 1 is a complete map without a hit of target 0 (the usual end of a minimisation) or a time limit.
        if search.returncode not in (0, 1):
            raise RuntimeError(f"kelvorn-search failed ({search.returncode}): {search.stderr.strip()}")
        with open(result_path, encoding="utf-8") as handle:
            result = json.load(handle)
    else:
        seconds = result.get("elapsed_seconds") or 0.0
    predict = subprocess.run([os.path.join(bindir, "kelvorn-predict"), network, test_path, "--output", predictions],
                             capture_output=True, text=True)
    if predict.returncode != 0:
        raise RuntimeError(f"kelvorn-predict failed ({predict.returncode}): {predict.stderr.strip()}")
    with open(predictions, encoding="utf-8", newline="") as handle:
        # A committee may add member columns after `prediction`: the mean is read by its name.
        predicted = np.array([float(row["prediction"]) for row in csv.DictReader(handle)])
    with open(network, encoding="utf-8") as handle:
        saved = json.load(handle)
    best = result.get("best") or {}
    detail = result.get("expected_error_detail") or {}
    return {
        "scoring": scoring,
        "best_error": best.get("error"),
        "training_error": best.get("training_error"),
        "settings": {key: best.get(key) for key in ("learning_rate", "momentum", "neurons", "epochs")},
        "saved_network_error": result.get("saved_network_error"),
        # Read when the tool gives them; absent in versions that do not.
        "expected_error": result.get("expected_error"),
        # With --folds: each fold measured by its own fold network of the setting chosen without it.
        "fold_networks_error": detail.get("fold_networks_error"),
        # The same times the gain of averaging the inner committees showed.
        "fold_networks_averaged_error": detail.get("fold_networks_averaged_error"),
        "expected_seconds": detail.get("seconds"),
        "expected_trainings": detail.get("trainings"),
        "map_seconds": result.get("elapsed_seconds"),
        "tool_test_error": result.get("test_error"),
        "network_format_version": saved.get("format_version"),
        "complete": result.get("complete"),
        "search_seconds": round(seconds, 1),
        "reused": reused,
        "predicted": predicted,
    }


# ---------------------------------------------------------------- scikit-learn


def models(seed):
    """Each model with its defaults and a small grid to tune it over (5-fold, mean absolute error)."""
    mlp = dict(random_state=seed)
    return [
        ("ridge", Ridge(), {"alpha": [0.01, 0.1, 1.0, 10.0, 100.0]}),
        ("forest", RandomForestRegressor(random_state=seed),
         {"max_features": [1.0, 0.5, "sqrt"], "min_samples_leaf": [1, 3, 5]}),
        ("boosting", HistGradientBoostingRegressor(random_state=seed),
         {"learning_rate": [0.03, 0.1, 0.3], "max_leaf_nodes": [7, 15, 31], "min_samples_leaf": [5, 20]}),
        ("mlp", MLPRegressor(**mlp),
         {"hidden_layer_sizes": [(10,), (50,), (100,)], "alpha": [1e-4, 1e-2, 1.0], "max_iter": [2000]}),
    ]


MODEL_NAMES = [f"{name}{kind}" for name in ("ridge", "forest", "boosting", "mlp") for kind in ("", "*")]


def fit_models(x_train, y_train, x_test, y_test, seed, jobs, quick):
    """Test errors of every model, defaults (name) and tuned (name*)."""
    errors = {}
    with warnings.catch_warnings():
        # The default MLP stops at its 200 iterations before it converges: that is its default.
        warnings.simplefilter("ignore", ConvergenceWarning)
        for name, model, grid in models(seed):
            model.fit(x_train, y_train)
            errors[name] = float(np.mean(np.abs(model.predict(x_test) - y_test)))
            if quick:
                grid = {key: values[:2] for key, values in grid.items()}
            search = GridSearchCV(model, grid, scoring="neg_mean_absolute_error", n_jobs=jobs,
                                  cv=KFold(5, shuffle=True, random_state=seed))
            search.fit(x_train, y_train)
            errors[name + "*"] = float(np.mean(np.abs(search.predict(x_test) - y_test)))
    return errors


# ---------------------------------------------------------------- the table


def fmt(value, digits=4):
    return "–" if value is None else f"{value:.{digits}f}"


def ratio(numerator, denominator):
    if numerator is None or denominator is None or denominator <= 0:
        return None
    return numerator / denominator


def estimate_of(run):
    """The error the tool says to expect on new rows: expected_error where it gives one, else best.error."""
    return run["expected_error"] if run["expected_error"] is not None else run["best_error"]


def spread(values):
    """The median and the largest of the values that are there, or (None, None)."""
    values = [v for v in values if v is not None]
    return (statistics.median(values), max(values)) if values else (None, None)


def estimate_lines(records, scorings):
    """Per table and scoring: test / expected_error and test / best.error over the splits, the median and
    the largest, with the estimate's extra seconds beside the map's."""
    lines = ["| table | scoring | splits | test / expected_error median | max | test / best.error median | max | "
             "test / fold networks' error median | max | test / fold networks averaged median | max | "
             "estimate's seconds / map's |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    tables = list(dict.fromkeys(record["table"] for record in records))
    for scoring in scorings:
        for table in tables:
            runs = [next(run for run in r["runs"] if run["scoring"] == scoring) for r in records if r["table"] == table]
            expected = spread(ratio(run["test_error"], run.get("expected_error")) for run in runs)
            best = spread(ratio(run["test_error"], run.get("best_error")) for run in runs)
            single = spread(ratio(run["test_error"], run.get("fold_networks_error")) for run in runs)
            averaged = spread(ratio(run["test_error"], run.get("fold_networks_averaged_error")) for run in runs)
            cost = spread(ratio(run.get("expected_seconds"), run.get("map_seconds")) for run in runs)
            lines.append(f"| {table} | {scoring} | {len(runs)} | {fmt(expected[0], 2)} | {fmt(expected[1], 2)} | "
                         f"{fmt(best[0], 2)} | {fmt(best[1], 2)} | {fmt(single[0], 2)} | {fmt(single[1], 2)} | "
                         f"{fmt(averaged[0], 2)} | {fmt(averaged[1], 2)} | {fmt(cost[1], 4)} |")
    return lines


def markdown(records, scorings):
    lines = []
    header = ["table", "scoring", "split", "train rows × inputs", "best.error", "expected", "fold nets",
              "saved (train rows)", "kelvorn test"] + MODEL_NAMES + ["best model", "kelvorn / best", "test / estimate"]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for record in records:
        for run in record["runs"]:
            best_name = min(MODEL_NAMES, key=lambda name: record["models"][name])
            best_value = record["models"][best_name]
            cells = [record["table"], run["scoring"], str(record["split"]),
                     f"{record['train_rows']} × {record['inputs']}", fmt(run["best_error"]),
                     fmt(run["expected_error"]), fmt(run.get("fold_networks_error")),
                     fmt(run["saved_network_error"]), fmt(run["test_error"])]
            cells += [fmt(record["models"][name]) for name in MODEL_NAMES]
            cells += [f"{best_name} {fmt(best_value)}", fmt(ratio(run["test_error"], best_value), 2),
                      fmt(ratio(run["test_error"], estimate_of(run)), 2)]
            lines.append("| " + " | ".join(cells) + " |")

    lines.append("")
    lines.append("Per table, averaged over its splits (the best model: the one with the least average):")
    lines.append("")
    lines.append("| table | scoring | splits | kelvorn test | best model (average) | kelvorn / best | "
                 "worst split: kelvorn / that split's best |")
    lines.append("|---|---|---|---|---|---|---|")
    tables = list(dict.fromkeys(record["table"] for record in records))
    verdicts = {}
    for scoring in scorings:
        ok_average, ok_split, honest = True, True, []
        for table in tables:
            subset = [r for r in records if r["table"] == table]
            tests = [next(run for run in r["runs"] if run["scoring"] == scoring)["test_error"] for r in subset]
            averages = {name: statistics.mean(r["models"][name] for r in subset) for name in MODEL_NAMES}
            best_name = min(averages, key=averages.get)
            kelvorn = statistics.mean(tests)
            worst = max(test / min(r["models"].values()) for test, r in zip(tests, subset))
            ok_average &= kelvorn <= averages[best_name]
            ok_split &= worst <= 1.25
            lines.append(f"| {table} | {scoring} | {len(subset)} | {fmt(kelvorn)} | {best_name} "
                         f"{fmt(averages[best_name])} | {fmt(kelvorn / averages[best_name], 2)} | {fmt(worst, 2)} |")
        for r in records:
            run = next(run for run in r["runs"] if run["scoring"] == scoring)
            value = ratio(run["test_error"], estimate_of(run))
            if value is not None:
                honest.append(value)
        verdicts[scoring] = (ok_average, ok_split, honest)

    lines.append("")
    lines.append("The estimate against the test error, per table over its splits (the estimate's seconds: the "
                 "largest share of the map's time it added):")
    lines.append("")
    lines += estimate_lines(records, scorings)

    lines.append("")
    for scoring in scorings:
        ok_average, ok_split, honest = verdicts[scoring]
        median = statistics.median(honest) if honest else None
        worst = max(honest) if honest else None
        lines.append(f"- `{scoring}`: kelvorn's average at most the best model's on every table: "
                     f"{'yes' if ok_average else 'no'}; no split above 1.25 × that split's best model: "
                     f"{'yes' if ok_split else 'no'}; test / estimate median {fmt(median, 2)} (goal 0.67–1.5), "
                     f"largest {fmt(worst, 2)} (goal at most 2).")
    return "\n".join(lines)


# ---------------------------------------------------------------- main


def main():
    tables_help = "tables:\n" + "\n".join(f"  {name:9} {about}" for name, (_, about) in TABLES.items())
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=tables_help,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder whose bin/ holds kelvorn-search and kelvorn-predict")
    parser.add_argument("--tables", default=None,
                        help=f"comma-separated, of {', '.join(TABLES)} (default: {','.join(DEFAULT_TABLES)})")
    parser.add_argument("--splits", type=int, default=None, help="seeded splits per table, seeds 1 to N (default 2)")
    parser.add_argument("--scoring", default="folds,validation",
                        help="folds (--folds 5), validation (--validation 0.25), or both (the default)")
    parser.add_argument("--jobs", type=int, default=6, help="kelvorn-search's --jobs (default 6)")
    parser.add_argument("--model-jobs", type=int, default=4, help="scikit-learn's grid searches' n_jobs (default 4)")
    parser.add_argument("--time-limit", type=float, default=None,
                        help="kelvorn-search's --time-limit (an incomplete map; for trying the script)")
    parser.add_argument("--quick", action="store_true",
                        help="a smoke run: the small synthetic table, one split, small grids (about a minute)")
    parser.add_argument("--workdir", default=None, help="keep the tables, networks and results here")
    parser.add_argument("--output", default=None, help="also write the markdown table to this file")
    parser.add_argument("--reuse", action="store_true",
                        help="take kelvorn-search's results and networks from --workdir where an earlier run "
                        "left them for the same training rows, scoring and seed")
    parser.add_argument("--json", default=None, help="write every measured figure to this file (after each split)")
    parser.add_argument("--from-json", default=None, metavar="FILE",
                        help="measure nothing: print the table of the figures an earlier --json wrote")
    args = parser.parse_args()

    if args.from_json:
        with open(args.from_json, encoding="utf-8") as handle:
            saved = json.load(handle)
        scorings = saved.get("scorings") or [run["scoring"] for run in saved["records"][0]["runs"]]
        print(f"Measured {saved['measured']}: {saved.get('description', 'an earlier run')}.\n")
        print(markdown(saved["records"], scorings))
        return

    tables = (args.tables.split(",") if args.tables else (QUICK_TABLES if args.quick else DEFAULT_TABLES))
    unknown = [t for t in tables if t not in TABLES]
    if unknown:
        parser.error(f"unknown table {', '.join(unknown)}: the tables are {', '.join(TABLES)}")
    splits = args.splits if args.splits is not None else (1 if args.quick else 2)
    if splits < 1:
        parser.error("--splits must be at least 1")
    scorings = args.scoring.split(",")
    if any(s not in ("folds", "validation") for s in scorings):
        parser.error("--scoring takes folds, validation or folds,validation")
    bindir = os.path.join(os.path.abspath(args.build), "bin")
    for program in ("kelvorn-search", "kelvorn-predict"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            parser.error(f"{bindir}/{program} is missing: build the kelvorn-search and kelvorn-predict targets")

    workroot = args.workdir or tempfile.mkdtemp(prefix="kelvorn-quality-")
    os.makedirs(workroot, exist_ok=True)
    print(f"quality.py: files in {workroot}", file=sys.stderr)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    description = (f"tables {', '.join(tables)}, {splits} split(s) each, kelvorn-search --jobs {args.jobs}"
                   f"{', quick grids' if args.quick else ''}")
    records = []
    for table in tables:
        x, y = TABLES[table][0]()
        x = np.asarray(x, dtype=float)
        y = np.asarray(y, dtype=float)
        for split in range(1, splits + 1):
            workdir = os.path.join(workroot, f"{table}-{split}")
            os.makedirs(workdir, exist_ok=True)
            train_rows, test_rows = split_rows(len(y), split)
            data = np.column_stack([x, y])
            train, test = scale(data[train_rows], data[test_rows])
            train_path = os.path.join(workdir, "train.txt")
            test_path = os.path.join(workdir, "test.txt")
            write_table(train_path, train)
            write_table(test_path, test)
            x_train, y_train, x_test, y_test = train[:, :-1], train[:, -1], test[:, :-1], test[:, -1]
            record = {"table": table, "split": split, "train_rows": len(train), "test_rows": len(test),
                      "inputs": x.shape[1], "runs": []}
            for scoring in scorings:
                print(f"quality.py: {table} split {split}: kelvorn-search --{scoring} ...", file=sys.stderr)
                run = run_kelvorn(bindir, train_path, test_path, workdir, scoring, split, args.jobs, args.time_limit,
                                  args.reuse)
                run["test_error"] = float(np.mean(np.abs(run.pop("predicted") - y_test)))
                print(f"quality.py:   {run['search_seconds']} s{' (an earlier run)' if run['reused'] else ''}, "
                      f"best.error {fmt(run['best_error'])}, "
                      f"test {fmt(run['test_error'])}", file=sys.stderr)
                record["runs"].append(run)
            print(f"quality.py: {table} split {split}: scikit-learn ...", file=sys.stderr)
            record["models"] = fit_models(x_train, y_train, x_test, y_test, split, args.model_jobs, args.quick)
            records.append(record)
            # Written after every split, so that a run stopped midway keeps what it measured.
            if args.json:
                with open(args.json, "w", encoding="utf-8") as out:
                    json.dump({"measured": stamp, "description": description, "scorings": scorings,
                               "records": records}, out, indent=2)

    text = f"Measured {stamp}: {description}.\n\n" + markdown(records, scorings)
    print(text)
    if args.output:
        with open(args.output, "w", encoding="utf-8") as out:
            out.write(text + "\n")


if __name__ == "__main__":
    main()
