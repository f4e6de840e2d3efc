#!/usr/bin/env bash
# Writes the tools guide's option tables from the programs' option tables: each section between
# "<!-- options: PROGRAM -->" and "<!-- end options -->" in the guide is replaced by what
# `PROGRAM --help-options` prints. With --check it changes nothing and fails, showing the
# difference, when a section is not what the program prints.
#   scripts/option-tables.sh [--check] <folder of kelvorn-search and kelvorn-predict> [guide]
set -euo pipefail
check=false
if [[ ${1:-} == --check ]]; then check=true; shift; fi
bin=${1:?the folder of the built programs}
guide=${2:-$(dirname "$0")/../docs/TOOLS.md}

written=$(mktemp)
trap 'rm -f -- "$written"' EXIT
# Each marked section in turn; everything else as it is.
section=""
while IFS= read -r line || [[ -n $line ]]; do
  if [[ -z $section && $line =~ ^\<!--\ options:\ (.+)\ --\>$ ]]; then
    section=${BASH_REMATCH[1]}
    read -r -a command <<<"$section"
    "$bin/${command[0]}" "${command[@]:1}" --help-options >>"$written"
  elif [[ -n $section ]]; then
    [[ $line == "<!-- end options -->" ]] && section=""
  else
    printf '%s\n' "$line" >>"$written"
  fi
done <"$guide"
[[ -z $section ]] || { echo "$guide: the section of $section has no <!-- end options -->" >&2; exit 1; }

if $check; then
  diff -u --label "$guide" --label "the option tables" "$guide" "$written" ||
    { echo "$guide: the option tables are not the programs' (scripts/option-tables.sh rewrites them)" >&2; exit 1; }
else
  cp -- "$written" "$guide"
fi
