#!/usr/bin/env bash
# The window's launcher on a small installed tree whose window is a stand-in that prints where it runs:
# the per-user copy, its refresh, the user's TRAIN.TXT kept, the choice of the folder, the refusals.
#
# Usage: LauncherTest.sh LAUNCHER PROGRAM_FOLDER_FROM_BIN
# (the configured launcher and the window's folder relative to the launcher's folder)
set -euo pipefail
launcher=$1
fromBin=$2

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# A launcher that took a relative folder would make it here, not in the caller's folder.
cd -- "$work"
failures=0

fail() {
  echo "FAILED: $case: $*" >&2
  failures=$((failures + 1))
  return 1
}

# Every path in these tests holds a space, a quote, a dollar sign and a star, which unquoted expansion
# would split, glob or expand.
odd="a b'\$HOME*"

# A fresh installed tree at $tree: the launcher in bin/ and, in the window's folder, a stand-in window
# that prints its own path, its working folder and its arguments, a library and the sample data.
make_tree() {
  tree="$work/$case/tree $odd"
  installed=$tree/bin/$fromBin
  mkdir -p -- "$tree/bin" "$installed"
  cp -- "$launcher" "$tree/bin/kelvorn"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$PWD" "$@"\n' >"$installed/kelvorn"
  chmod 755 -- "$installed/kelvorn"
  echo "library 1" >"$installed/libtavro.so"
  echo "sample" >"$installed/TRAIN.TXT"
  home="$work/$case/home $odd"
  mkdir -p -- "$home"
}

# Runs the launcher of the tree (or the command given) in a clean environment plus the assignments
# given; sets status, out and err.
launch() {
  local command=("$tree/bin/kelvorn")
  if [[ ${1:-} == --command ]]; then command=("$2"); shift 2; fi
  status=0
  env -i PATH=/usr/bin:/bin HOME="$home" "$@" "${command[@]}" "first arg" '$2' \
    >"$work/out" 2>"$work/err" || status=$?
  out=$(cat -- "$work/out")
  err=$(cat -- "$work/err")
}

# The stand-in window ran from `folder`, with the launcher's arguments.
expect_window_in() {
  local folder=$1
  [[ $status -eq 0 ]] || fail "status $status, stderr: $err" || return
  local expected
  expected=$(printf '%s\n' "$folder/kelvorn" "$folder" "first arg" '$2')
  [[ $out == "$expected" ]] || fail "the window printed:
$out
expected:
$expected"
}

expect_refusal() {
  local message=$1
  [[ $status -eq 1 ]] || fail "status $status, expected 1; stdout: $out"
  [[ $err == *"$message"* ]] || fail "stderr is \"$err\", expected it to say \"$message\""
  [[ -z $out ]] || fail "the window ran: $out"
}

same() { cmp -s -- "$1" "$2" || fail "$2 differs from $1"; }

case_first_start_copies_the_folder_and_runs_the_window_there() {
  make_tree
  local folder="$home/new $odd/data/kelvorn"
  launch XDG_DATA_HOME="$home/new $odd/data"
  expect_window_in "$folder" || return
  for name in kelvorn libtavro.so TRAIN.TXT; do same "$installed/$name" "$folder/$name"; done
  [[ -x $folder/kelvorn ]] || fail "the copied program is not executable"
  local mode
  for dir in "$home/new $odd" "$home/new $odd/data" "$folder"; do
    mode=$(stat -c %a -- "$dir")
    [[ $mode == 700 ]] || fail "$dir was made with mode $mode"
  done
  [[ -z $(find "$folder" -mindepth 1 -name '.*') ]] || fail "temporary files were left behind"
}

case_an_upgrade_replaces_program_and_library_but_never_the_users_data() {
  make_tree
  local folder=$home/.local/share/kelvorn
  launch
  echo "my own data" >"$folder/TRAIN.TXT"
  local libraryInode
  libraryInode=$(stat -c %i -- "$folder/libtavro.so")
  printf '#!/bin/sh\necho "window 2"\n' >"$installed/kelvorn"
  echo "sample 2" >"$installed/TRAIN.TXT"
  launch
  [[ $out == "window 2" ]] || fail "the window that ran printed \"$out\", not the upgraded one"
  same "$installed/kelvorn" "$folder/kelvorn"
  [[ $(cat -- "$folder/TRAIN.TXT") == "my own data" ]] || fail "the user's TRAIN.TXT was replaced"
  [[ $(stat -c %i -- "$folder/libtavro.so") == "$libraryInode" ]] ||
    fail "the unchanged library was copied again"
  echo "library 2" >"$installed/libtavro.so"
  launch
  same "$installed/libtavro.so" "$folder/libtavro.so"
}

case_the_sample_comes_back_only_where_no_data_file_is() {
  make_tree
  local folder=$home/.local/share/kelvorn
  launch
  rm -- "$folder/TRAIN.TXT"
  launch
  same "$installed/TRAIN.TXT" "$folder/TRAIN.TXT"
  # A link to a file not made yet is the user's: writing through it would make a file elsewhere.
  rm -- "$folder/TRAIN.TXT"
  ln -s -- "$work/$case/elsewhere.txt" "$folder/TRAIN.TXT"
  launch
  expect_window_in "$folder"
  [[ ! -e $work/$case/elsewhere.txt ]] || fail "the sample was written through the user's link"
}

case_the_folder_is_chosen_from_xdg_data_home_or_home() {
  make_tree
  local cases=(
    "XDG_DATA_HOME=$home/xdg|$home/xdg/kelvorn"
    "XDG_DATA_HOME=relative/data|$home/.local/share/kelvorn"
    "XDG_DATA_HOME=|$home/.local/share/kelvorn"
  )
  local entry name=$case
  for entry in "${cases[@]}"; do
    case="$name with ${entry%%|*}"
    launch "${entry%%|*}"
    expect_window_in "${entry#*|}"
  done
  case=$name
  home=relative
  launch XDG_DATA_HOME=
  expect_refusal "neither XDG_DATA_HOME nor HOME is an absolute path"
}

case_a_folder_that_cannot_be_made_or_trusted_is_refused() {
  make_tree
  touch -- "$home/file"
  launch XDG_DATA_HOME="$home/file/data"
  expect_refusal "cannot make the window's folder $home/file/data/kelvorn: "
  mkdir -p -- "$home/shared/kelvorn"
  chmod 777 -- "$home/shared/kelvorn"
  launch XDG_DATA_HOME="$home/shared"
  expect_refusal "others may write to it"
  [[ ! -e $home/shared/kelvorn/kelvorn ]] || fail "the program was copied into a folder others may write to"
  if [[ $(id -u) -eq 0 ]]; then
    mkdir -p -- "$home/theirs/kelvorn"
    chown 65534 -- "$home/theirs/kelvorn"
    launch XDG_DATA_HOME="$home/theirs"
    expect_refusal "it belongs to another user"
  fi
}

case_the_installed_folder_is_found_from_the_launcher_itself() {
  make_tree
  # A link to the launcher from another folder, beside a decoy of the window's folder there.
  local other="$work/$case/other $odd"
  mkdir -p -- "$other/bin/$fromBin"
  ln -s -- "$tree/bin/kelvorn" "$other/bin/kelvorn"
  printf '#!/bin/sh\necho decoy\n' >"$other/bin/$fromBin/kelvorn"
  cp -- "$installed/libtavro.so" "$other/bin/$fromBin/"
  pushd -- "$other/bin" >/dev/null
  launch --command "$other/bin/kelvorn"
  popd >/dev/null
  expect_window_in "$home/.local/share/kelvorn"
  rm -- "$installed/libtavro.so"
  launch
  expect_refusal "the installation is incomplete: "
}

cases=$(declare -F | awk '{print $3}' | grep '^case_')
for case in $cases; do
  before=$failures
  "$case" || true
  [[ $failures -eq $before ]] && echo "ok: $case"
done
[[ $failures -eq 0 ]]
