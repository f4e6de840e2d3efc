#!/usr/bin/env python3
"""Interrupts exhaustive maps at random moments, resumes them until they end, and compares each with
a map never interrupted.

For every map (the sample data as it is, and with --folds 3) it runs the map once without --resume,
then runs the same command with --resume again and again, interrupting each run at a random moment by
kill -9, SIGTERM or --time-limit (each kind as often as the others, in a random order), and finally
lets one run end by itself. A signal comes once the journal holds a random count of trainings (or, one
time in six, in the first instants, while the data loads); --time-limit is a random share of the time
the map has left. The last run's log (without its seconds column) must equal the
uninterrupted log byte for byte, and its result must equal the uninterrupted result but for the
timing fields (elapsed_seconds, log.sha256) and resumed_trainings.

For each interruption it prints what the journal kept: its trainings, whether the next run took all of
them, and, for a stop that writes its results (SIGTERM, --time-limit), the finished trainings the
journal missed and the epochs the stopped run trained that no journaled training holds (the
trainings under way, trained again by the next run), in trainings' worth (6,000 epochs each) against
the bound of --jobs x 8 trainings under way. It ends with the processor time of all the runs of a
map against the uninterrupted run's.

Random and long: a benchmark to run by hand, not a test. Runs under nice.

Usage: interrupt-resume.py [--bin build/bin] [--data data/TRAIN.TXT] [--jobs 4] [--each 2]
                           [--chains 1] [--seed N] [--folds-only | --plain-only] [--keep DIR]
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EPOCHS_PER_TRAINING = 6000
TRAININGS_SIDE_BY_SIDE = 8  # the library trains eight networks of one neuron count together
UNTIMED_FIELDS = ("elapsed_seconds", "resumed_trainings")


def untimed_result(path):
    with open(path) as f:
        document = json.load(f)
    for field in UNTIMED_FIELDS:
        document.pop(field, None)
    if "log" in document:
        document["log"].pop("sha256", None)
    return document


def log_without_seconds(path):
    """The log's bytes with its last column, the seconds, cut from every line."""
    with open(path, "rb") as f:
        return b"".join(line.rsplit(b",", 1)[0] + b"\n" for line in f)


def journal_records(path):
    """The trainings a journal holds (complete lines only) and the epochs they trained."""
    count, epochs = 0, 0
    try:
        with open(path, "rb") as f:
            for line in f:
                # "CHECKSUM T fold rate momentum neurons first-epochs epochs-trained ..."
                fields = line.split(b" ", 8)
                if not line.endswith(b"\n") or len(fields) < 8 or fields[1] != b"T":
                    continue
                count += 1
                epochs += int(fields[7])
    except FileNotFoundError:
        pass
    return count, epochs


class LineCounter:
    """The lines of a growing file, read on from where the last count stopped."""

    def __init__(self, path):
        self.path, self.offset, self.lines = path, 0, 0

    def count(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except (FileNotFoundError, TypeError):
            return 0
        self.offset += len(data)
        self.lines += data.count(b"\n")
        return self.lines


class Runner:
    def __init__(self, program, data, jobs, extra, folder):
        self.program, self.data, self.jobs, self.extra, self.folder = program, data, jobs, extra, folder
        self.cpu = 0.0  # processor time of every run, children included

    def command(self, resume, time_limit=None):
        command = ["nice", "-n", "10", self.program, self.data, "--search", "exhaustive", "--jobs", str(self.jobs),
                   "--target", "0", "--log", os.path.join(self.folder, "map.csv"),
                   "--json", os.path.join(self.folder, "map.json")] + self.extra
        if resume:
            command.append("--resume")
        if time_limit is not None:
            command += ["--time-limit", f"{time_limit:.3f}"]
        return command

    def run(self, command, journal=None, at_records=None, kill_after=None, kill_with=None):
        """Runs command, sending kill_with once the journal holds at_records trainings or after
        kill_after seconds; its status, standard error and seconds until it ended or was signalled."""
        with tempfile.TemporaryFile() as err:
            started = time.monotonic()
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
            armed = kill_with is not None
            lines = LineCounter(journal)
            signalled = None
            while True:
                # Reaped here rather than by Popen, for the processor time the run took.
                pid, status, usage = os.wait4(process.pid, os.WNOHANG if armed else 0)
                if pid:
                    break
                due = (at_records is not None and lines.count() - 1 >= at_records) or (
                    kill_after is not None and time.monotonic() - started >= kill_after)
                if due:
                    process.send_signal(kill_with)
                    signalled = time.monotonic() - started
                    armed = False
                else:
                    time.sleep(0.005)
            process.returncode = os.waitstatus_to_exitcode(status)
            self.cpu += usage.ru_utime + usage.ru_stime
            err.seek(0)
            took = signalled if signalled is not None else time.monotonic() - started
            return process.returncode, err.read().decode(errors="replace"), took


def one_chain(args, program, extra, label, rng):
    top = tempfile.mkdtemp(prefix="interrupt-resume-", dir=args.keep)
    # One folder each, so that both write outputs of the same names.
    whole_folder, chain_folder = os.path.join(top, "whole"), os.path.join(top, "resumed")
    os.mkdir(whole_folder)
    os.mkdir(chain_folder)
    reference = Runner(program, args.data, args.jobs, extra, whole_folder)
    status, err, seconds = reference.run(reference.command(resume=False))
    if status not in (0, 1):
        sys.exit(f"{label}: the uninterrupted map ended with {status}: {err}")
    whole = untimed_result(os.path.join(whole_folder, "map.json"))
    total = whole["trainings_total"]
    print(f"\n== {label}: uninterrupted {seconds:.1f} s, {reference.cpu:.1f} s of processor time, "
          f"{total} trainings, status {status}")

    chain = Runner(program, args.data, args.jobs, extra, chain_folder)
    journal = os.path.join(chain_folder, "map.csv.journal")
    kinds = ["kill -9", "SIGTERM", "--time-limit"] * args.each
    rng.shuffle(kinds)
    print(f"{'#':>2} {'kind':<13} {'at':>9} {'status':>6} {'journal':>8} {'before':>8} "
          f"{'finished':>8} {'missed':>6} {'redone (trainings worth)':>24}")
    kept_before = 0
    interruptions, runs, ended = 0, 0, False
    redone_total = 0.0
    spent = 0.0
    for number, kind in enumerate(kinds, 1):
        # A random moment of the run: for a signal, while the data loads (one time in six) or once the
        # journal holds a random count of the trainings (the longest go first, so a moment by the
        # clock would mostly fall near the start); for --time-limit, a time that the map's time left,
        # the uninterrupted run's less what the runs so far took, makes likely to fall in the run.
        runs += 1
        if kind == "--time-limit":
            moment = rng.uniform(0.02, 0.6) * max(seconds - spent, 1.0)
            status, err, took = chain.run(chain.command(resume=True, time_limit=max(moment, 0.001)))
            at = f"{moment:.2f} s"
        else:
            sent = signal.SIGKILL if kind == "kill -9" else signal.SIGTERM
            if rng.random() < 1 / 6 or kept_before + 1 >= total:
                moment = rng.uniform(0.0, 0.3)
                status, err, took = chain.run(chain.command(resume=True), kill_after=moment, kill_with=sent)
                at = f"{moment:.2f} s"
            else:
                # Within the first half of the trainings left, so that the next kinds find some too.
                target = kept_before + 1 + int(rng.random() * (total - kept_before - 1) / 2)
                status, err, took = chain.run(chain.command(resume=True), journal=journal, at_records=target,
                                              kill_with=sent)
                at = f"{target} tr"
        spent += took
        if not os.path.exists(journal) and status in (0, 1):
            print(f"{number:>2} {kind:<13} {at:>9} {status:>6}  the map ended before the interruption")
            ended = True
            break
        interruptions += 1
        kept, kept_epochs = journal_records(journal)
        finished = missed = redone = "-"
        if kind != "kill -9":
            with open(os.path.join(chain_folder, "map.json")) as f:
                stopped = json.load(f)
            finished = stopped["trainings"]
            missed = finished - kept
            worth = (stopped["epochs_trained"] - kept_epochs) / EPOCHS_PER_TRAINING
            redone_total += worth
            redone = f"{worth:.1f}"
        print(f"{number:>2} {kind:<13} {at:>9} {status:>6} {kept:>8} {kept_before:>8} "
              f"{finished!s:>8} {missed!s:>6} {redone:>24}")
        kept_before = kept

    if not ended:
        runs += 1
        status, err, _ = chain.run(chain.command(resume=True))
        if status not in (0, 1):
            sys.exit(f"{label}: the last resumed run ended with {status}: {err}")
    final = untimed_result(os.path.join(chain_folder, "map.json"))
    with open(os.path.join(chain_folder, "map.json")) as f:
        resumed = json.load(f).get("resumed_trainings")
    same_log = log_without_seconds(os.path.join(chain_folder, "map.csv")) == log_without_seconds(
        os.path.join(whole_folder, "map.csv"))
    same_result = final == whole
    left_journal = os.path.exists(journal)
    summary = [line for line in err.splitlines() if "from the journal" in line or "journal" in line]
    print(f"last run: status {status}, resumed_trainings {resumed} of {total}; log equal: {same_log}, "
          f"result equal: {same_result}, journal removed: {not left_journal}")
    for line in summary:
        print(f"  said: {line}")
    print(f"processor time: {chain.cpu:.1f} s over {runs} runs against {reference.cpu:.1f} s "
          f"uninterrupted ({chain.cpu / reference.cpu:.3f} x); redone after SIGTERM and --time-limit "
          f"{redone_total:.1f} trainings' worth in all; bound under way {args.jobs} x "
          f"{TRAININGS_SIDE_BY_SIDE} = {args.jobs * TRAININGS_SIDE_BY_SIDE} trainings an interruption")
    if not same_result:
        for key in sorted(set(final) | set(whole)):
            if final.get(key) != whole.get(key):
                print(f"  differs: {key}: {final.get(key)!r} against {whole.get(key)!r}")
    if args.keep is None:
        shutil.rmtree(top)
    else:
        print(f"kept in {top}")
    return same_log and same_result and not left_journal, interruptions


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--data", default="data/TRAIN.TXT")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--each", type=int, default=2, help="interruptions of each kind in a chain")
    parser.add_argument("--chains", type=int, default=1, help="chains of interruptions for each map")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", default=None, help="a folder to keep the runs' files in")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--folds-only", action="store_true")
    which.add_argument("--plain-only", action="store_true")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print(f"seed {seed}")
    program = os.path.abspath(os.path.join(args.bin, "kelvorn-search"))
    args.data = os.path.abspath(args.data)
    # Folds are drawn with a seed: the same one for both runs, or they would hold out other rows.
    maps = [("sample data", []), ("sample data, --folds 3 --seed 1", ["--folds", "3", "--seed", "1"])]
    if args.folds_only:
        maps = maps[1:]
    if args.plain_only:
        maps = maps[:1]
    equal, chains, interruptions = 0, 0, 0
    for label, extra in maps:
        for _ in range(args.chains):
            same, count = one_chain(args, program, extra, label, rng)
            equal += same
            chains += 1
            interruptions += count
    print(f"\n{chains} chains, {interruptions} interruptions: {equal} of {chains} equal to the uninterrupted map")
    return 0 if equal == chains else 1


if __name__ == "__main__":
    sys.exit(main())
