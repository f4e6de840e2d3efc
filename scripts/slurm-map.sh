#!/usr/bin/env bash
# An exhaustive map as a Slurm job array: each task computes one part, and the merge makes them one.
#
#   sbatch --wait slurm-map.sh DATA [OPTIONS...]; kelvorn-search merge part-*.json part-*.csv --json map.json --log map.csv
#
# The part count is the array's, named once: by the --array line below or by sbatch --array=1-N,
# which overrides it. Each task reads it from Slurm, so --array and --shard cannot disagree. Each part
# trains on the CPUs Slurm gave its task (--cpus-per-task), not on every core of the node. OPTIONS go
# to every part (--target, --folds K, ...; --resume, with sbatch --requeue, for an array that may be
# preempted). Part I writes part-I.json and part-I.csv in the folder the job was submitted from.
# KELVORN_SEARCH names the program when it is not on PATH.
#SBATCH --array=1-16
#SBATCH --cpus-per-task=4
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: sbatch --wait slurm-map.sh DATA [OPTIONS...]" >&2
  exit 2
fi
data=$1
shift

# Run as a task of an array 1-N: its index and the array's size.
index=${SLURM_ARRAY_TASK_ID:-}
parts=${SLURM_ARRAY_TASK_COUNT:-}
if [ -z "$index" ] || [ -z "$parts" ]; then
  echo "slurm-map.sh: not a task of a job array (submit it with sbatch, with --array=1-N)" >&2
  exit 2
fi
# Part I of N needs the tasks 1 to N, each once: no gaps, no steps.
if [ "${SLURM_ARRAY_TASK_MIN:-1}" != 1 ] || [ "${SLURM_ARRAY_TASK_MAX:-$parts}" != "$parts" ]; then
  echo "slurm-map.sh: the array must be 1-N, one task a part" \
    "(it runs tasks ${SLURM_ARRAY_TASK_MIN:-?} to ${SLURM_ARRAY_TASK_MAX:-?}, $parts of them)" >&2
  exit 2
fi
# Slurm gives a task one CPU unless --cpus-per-task says more.
threads=${SLURM_CPUS_PER_TASK:-1}

exec "${KELVORN_SEARCH:-kelvorn-search}" "$data" --search exhaustive --shard "$index/$parts" --jobs "$threads" \
  --json "part-$index.json" --log "part-$index.csv" --quiet "$@"
