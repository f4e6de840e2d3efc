#!/usr/bin/env bash
# The Slurm job-array script as the tasks of an array run it, with the variables Slurm sets: each
# task runs its part on the CPUs of its task and takes the part count from the array; the parts
# merge into the map of one run; a task preempted (SIGTERM) and requeued (the same command again)
# with --resume goes on from its journal to the part of a task never preempted; an array that is not
# 1-N, or a run outside an array, is refused; the tools guide shows the script as it is.
# Usage: SlurmMapScript.sh KELVORN_SEARCH SCRIPT GUIDE
set -euo pipefail
search=$(realpath "$1")
script=$(realpath "$2")
guide=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '0.1,0.2\n0.9,0.7\n' >two-rows.txt
# Rows enough that a part still trains when its first trainings are journaled.
printf '0.1,0.2\n0.9,0.7\n0.4,0.5\n0.6,0.1\n0.3,0.9\n0.8,0.4\n' >six-rows.txt
table=$(realpath six-rows.txt)

fail() {
  echo "$*" >&2
  exit 1
}

bash -n "$script"

# Task $1 of an array 1-$2 on $3 CPUs (empty: --cpus-per-task not given), running $KELVORN_SEARCH.
task() {
  local index=$1 parts=$2 cpus=$3
  shift 3
  env -u SLURM_CPUS_PER_TASK SLURM_ARRAY_TASK_ID="$index" SLURM_ARRAY_TASK_COUNT="$parts" \
    SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX="$parts" ${cpus:+SLURM_CPUS_PER_TASK=$cpus} \
    bash "$script" "$@"
}

# The command each task runs, shown by a stand-in program.
said=$(KELVORN_SEARCH="echo" task 2 5 3 data.csv --target 0 --folds 4)
[ "$said" = "data.csv --search exhaustive --shard 2/5 --jobs 3 --json part-2.json --log part-2.csv --quiet --target 0 --folds 4" ] ||
  fail "task 2 of 5 on 3 CPUs ran: $said"
said=$(KELVORN_SEARCH="echo" task 1 1 "" data.csv)
[ "$said" = "data.csv --search exhaustive --shard 1/1 --jobs 1 --json part-1.json --log part-1.csv --quiet" ] ||
  fail "a task without --cpus-per-task ran: $said"

# Refused with status 2 before anything runs.
refused() {
  local what=$1 says=$2
  shift 2
  local status=0 err
  err=$("$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "$what: status $status"
  case $err in *"$says"*) ;; *) fail "$what said: $err" ;; esac
}
refused "no data" "usage:" env KELVORN_SEARCH=false bash "$script"
refused "outside an array" "not a task of a job array" \
  env -u SLURM_ARRAY_TASK_ID -u SLURM_ARRAY_TASK_COUNT KELVORN_SEARCH=false bash "$script" data.csv
refused "an array 2-4" "the array must be 1-N" \
  env SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=2 SLURM_ARRAY_TASK_MAX=4 \
  KELVORN_SEARCH=false bash "$script" data.csv
refused "an array with a step" "the array must be 1-N" \
  env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=5 \
  KELVORN_SEARCH=false bash "$script" data.csv

# Three tasks of the real program, then the merge after `;`: a part without a hit ends with status 1.
for index in 1 2 3; do
  KELVORN_SEARCH=$search task "$index" 3 2 two-rows.txt --target 0.1 || [ $? -eq 1 ] || fail "part $index failed"
  grep -q '"jobs_requested": 2,' "part-$index.json" || fail "part $index did not run on its task's 2 CPUs"
  grep -q '"count": 3' "part-$index.json" || fail "part $index is not one of 3"
  # The data file named relative to the task's folder is recorded by its absolute path.
  grep -qF "\"path\": \"$(realpath two-rows.txt)\"," "part-$index.json" || fail "part $index's data.path is not absolute"
done
"$search" two-rows.txt --search exhaustive --target 0.1 --quiet --json whole.json --log whole.csv || [ $? -eq 1 ]
"$search" merge part-*.json part-*.csv --json map.json --log map.csv --quiet || [ $? -eq 1 ]
cmp <(cut -d, -f1-5 map.csv) <(cut -d, -f1-5 whole.csv) || fail "the merged log is not the map of one run"
# The results agree but for the fields of timing and threads.
untimed() { grep -v -e '"elapsed_seconds"' -e '"jobs' -e '"sha256": "[0-9a-f]*"$' "$1"; }
cmp <(untimed map.json) <(untimed whole.json) || fail "the merged result is not the result of one run"
grep -q '"jobs_requested": 6,' map.json || fail "the merged map's jobs_requested is not the parts' sum"

# A preemptible array (sbatch --requeue ... --resume): task 1 of 2 is preempted once its journal holds
# trainings, and Slurm runs the same command again; task 2 runs undisturbed.
mkdir preempted
cd preempted
resumable() { task 1 2 2 "$table" --target 0.1 --resume; }
records() { if [ -f part-1.csv.journal ]; then grep -c ' T ' part-1.csv.journal; else echo 0; fi; }
# Started as sbatch starts it: the script ends in exec, so $! is the program's own process.
env SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=2 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=2 \
  SLURM_CPUS_PER_TASK=2 KELVORN_SEARCH=$search bash "$script" "$table" --target 0.1 --resume 2>first.err &
pid=$!
while [ "$(records)" -lt 20 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "the preempted task ended with $status before its SIGTERM (it must still train): $(cat first.err)"
grep -q "starts afresh" first.err || fail "the task's first start did not say it starts afresh: $(cat first.err)"
[ -f part-1.csv.journal ] || fail "the preempted task left no journal"
grep -q '"stopped_by": "signal"' part-1.json || fail "the preempted task did not write its results so far"
journaled=$(records)
status=0
err=$(KELVORN_SEARCH=$search resumable 2>&1) || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 1 ] || fail "the requeued task ended with $status: $err"
case $err in *"going on from the unfinished run journaled in part-1.csv.journal"*) ;;
  *) fail "the requeued task did not go on from its journal: $err" ;; esac
[ ! -e part-1.csv.journal ] || fail "the requeued task kept its journal after its end"
resumed=$(sed -n 's/^ *"resumed_trainings": \([0-9]*\),$/\1/p' part-1.json)
[ -n "$resumed" ] && [ "$resumed" -ge 20 ] && [ "$resumed" -le "$journaled" ] ||
  fail "the requeued task took ${resumed:-no} trainings from a journal of $journaled"
KELVORN_SEARCH=$search task 2 2 2 "$table" --target 0.1 --resume 2>/dev/null || [ $? -eq 1 ] || fail "part 2 failed"
"$search" "$table" --search exhaustive --target 0.1 --quiet --json whole.json --log whole.csv || [ $? -eq 1 ]
"$search" merge part-*.json part-*.csv --json map.json --log map.csv --quiet || [ $? -eq 1 ]
cmp <(cut -d, -f1-5 map.csv) <(cut -d, -f1-5 whole.csv) || fail "the merge of a requeued part is not the map of one run"
cmp <(untimed map.json) <(untimed whole.json) || fail "the merge of a requeued part is not the result of one run"
cd ..

# The guide shows the script as it is, between its markers.
shown=$(sed -n '/^<!-- slurm-map.sh -->$/,/^<!-- end slurm-map.sh -->$/p' "$guide" | sed '1,2d;$d' | sed '$d')
[ "$shown" = "$(cat "$script")" ] || fail "docs/TOOLS.md does not show scripts/slurm-map.sh as it is"
