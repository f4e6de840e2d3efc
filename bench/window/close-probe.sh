#!/usr/bin/env bash
# Whether a close request is ever lost: the real program, started afresh for every try in a virtual X
# server with no window manager, is driven as a new user drives it (Run clicked, a random wait, now
# and then a few clicks on Run and Quit or a burst of clicks on Run) and then sent one WM_DELETE_WINDOW
# request, as a window manager's close button sends it. A try ends in one of three ways:
#   exit  the process ended within 3 s of the request;
#   late  it ended later, within WATCH_S more seconds;
#   lost  it still ran then: the main thread's stack as it stood 3 s after the request is printed,
#         and a second request is sent to tell a dropped request from a stuck program.
# Several tries run side by side, each worker on an X server of its own; SPINNERS busy loops keep the
# machine loaded meanwhile (all of them end with the script). A loaded run stops starting tries after
# DEADLINE_S seconds and says how many it made.
#
# Usage: bench/window/close-probe.sh [BUILD_DIR=build] [TRIES=200] [SPINNERS=0] [WORKERS=8]
#                                    [DEADLINE_S=540] [SEED=1] [WATCH_S=20]
# BUILD_DIR needs bin/kelvorn, bin/libtavro.so and bin/close_request.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/ensure-packages.sh" $(cat "$here/packages.txt")
build=$(cd "${1:-build}" && pwd)
tries=${2:-200}
spinners=${3:-0}
workers=${4:-8}
deadline=${5:-540}
seed=${6:-1}
watch=${7:-20}
for f in kelvorn libtavro.so close_request; do
  [[ -f "$build/bin/$f" ]] || { echo "no $build/bin/$f" >&2; exit 2; }
done

work=$(mktemp -d)
spinner_pids=()
worker_pids=()
cleanup() {
  local p
  for p in "${worker_pids[@]}" "${spinner_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A table like the classic 178-row, 13-input, three-class one, every column scaled to [0, 1]: the
# three classes are 0, 0.5 and 1, and each input leans towards its row's class.
python3 - "$work/TRAIN.TXT" <<'PY'
import random, sys
random.seed(178)
with open(sys.argv[1], "w") as f:
    for row in range(178):
        c = (0, 1, 2)[row * 3 // 178]
        x = [min(1.0, max(0.0, random.gauss(0.25 + 0.25 * c * (1 if i % 2 else -1) + (0.5 if i % 2 == 0 else 0), 0.18)))
             for i in range(13)]
        f.write(",".join(f"{v:.6f}" for v in x + [c / 2]) + "\n")
PY

for _ in $(seq 1 "$spinners"); do
  bash -c 'while :; do :; done' &
  spinner_pids+=($!)
done

# The buttons' centres in the window, in pixels at 96 dots per inch (15 twips a pixel).
run_x=336 run_y=188 quit_x=408 quit_y=188
ms_now() { echo $(($(date +%s%N) / 1000000)); }
pause_ms() { sleep "$(awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }')"; }

# One try on the worker's display; prints one line "try result close_ms caption | actions" and, for a
# lost request, the stack into $work/stack-<try>.
one_try() {
  local try=$1 dir=$2 wid actions="" result ms caption out second
  "$dir/kelvorn" >/dev/null 2>"$dir/stderr" &
  pid=$!
  # Searched again until found: a search dies of an X error when a window it looks at goes meanwhile
  # (the previous try's, for one).
  local i
  for ((i = 0; i < 600; i++)); do
    wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [[ -n "$wid" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$wid" ]]; then
    # No window: say whether the program had ended, with its status and its last words.
    local how=running status=0
    if kill -0 "$pid" 2>/dev/null && [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" != Z* ]]; then
      kill -9 "$pid" 2>/dev/null
    else
      how=ended
    fi
    wait "$pid" 2>/dev/null || status=$?
    echo "$try nowindow - $how:$status | $(grep -v XDG_RUNTIME_DIR "$dir/stderr" | head -n 1 | tr -s ' ' '_')"
    pid=
    return
  fi
  xdotool mousemove --window "$wid" "$run_x" "$run_y" click 1
  pause_ms $((100 + RANDOM % 801))
  # Half the tries close right away; the others first click a few times, a burst of Runs now and then.
  if ((RANDOM % 2)); then
    local n=$((1 + RANDOM % 4)) i
    for ((i = 0; i < n; i++)); do
      case $((RANDOM % 5)) in
        0) xdotool mousemove --window "$wid" "$run_x" "$run_y" click --repeat 50 --delay 20 1; actions+=" burst" ;;
        1 | 2) xdotool mousemove --window "$wid" "$run_x" "$run_y" click 1; actions+=" run" ;;
        *) xdotool mousemove --window "$wid" "$quit_x" "$quit_y" click 1; actions+=" quit" ;;
      esac
      pause_ms $((20 + RANDOM % 181))
    done
  fi
  caption=$(xdotool getwindowname "$wid" 2>/dev/null | tr ' ' '_' || true)
  local sent
  sent=$(ms_now)
  if out=$("$build/bin/close_request" "$wid" "$pid" 3); then
    result=exit ms=${out#close_ms=}
  else
    # Where the main thread stands, before the program may move on.
    gdb -p "$pid" -batch -nx -ex 'set pagination off' -ex 'thread apply 1 bt 40' >"$work/stack-$try" 2>&1 || true
    local end=$(($(date +%s) + watch))
    while kill -0 "$pid" 2>/dev/null && (($(date +%s) < end)); do
      [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == Z* ]] && break
      sleep 0.1
    done
    if [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == Z* ]] || ! kill -0 "$pid" 2>/dev/null; then
      result=late ms=$(($(ms_now) - sent))
      rm -f "$work/stack-$try"
    else
      result=lost ms=-
      if second=$("$build/bin/close_request" "$wid" "$pid" 3); then
        echo "second request: ended it in ${second#close_ms=} ms" >>"$work/stack-$try"
      else
        echo "second request: not taken either" >>"$work/stack-$try"
      fi
    fi
  fi
  kill -9 "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  # An end by a signal or a failure is not the close's end (status 0), however soon it came.
  if [[ $result == exit && $status != 0 ]]; then
    result=failed:$status
    cp "$dir/stderr" "$work/stderr-$try"
  fi
  pid=
  echo "$try $result $ms ${caption:-?} |${actions:- none}"
}

# A worker: an X server of its own (the server picks a free display), then every WORKERS-th try.
worker() {
  local w=$1 dir="$work/w$1" stop=$2 display xvfb
  set +e
  mkdir -p "$dir"
  cp "$build/bin/kelvorn" "$build/bin/libtavro.so" "$work/TRAIN.TXT" "$dir/"
  # -noreset: a server that resets when its last client goes refuses the next try's connection
  # while it does.
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$dir/display" 2>/dev/null &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; [[ -n "${pid:-}" ]] && kill -9 "$pid" 2>/dev/null' EXIT
  trap 'exit 1' TERM
  for _ in $(seq 1 300); do [[ -s "$dir/display" ]] && break; sleep 0.1; done
  display=$(head -n 1 "$dir/display")
  [[ -n "$display" ]] || { echo "worker $w: no X server" >&2; return 1; }
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
  RANDOM=$((seed * 1000 + w))
  local try
  for ((try = w; try <= tries; try += workers)); do
    (($(date +%s) < stop)) || break
    one_try "$try" "$dir"
  done
}

stop=$(($(date +%s) + deadline))
started=$(date +%s)
for w in $(seq 1 "$workers"); do
  worker "$w" "$stop" >"$work/results-$w" &
  worker_pids+=($!)
done
wait "${worker_pids[@]}" || true
worker_pids=()
elapsed=$(($(date +%s) - started))

cat "$work"/results-* | sort -n >"$work/results"
made=$(wc -l <"$work/results")
exits=$(awk '$2 == "exit"' "$work/results" | wc -l)
late=$(awk '$2 == "late"' "$work/results" | wc -l)
lost=$(awk '$2 == "lost"' "$work/results" | wc -l)
nowindow=$(awk '$2 == "nowindow"' "$work/results" | wc -l)
failed=$(awk '$2 ~ /^failed/' "$work/results" | wc -l)
times=$(awk '$2 == "exit" || $2 == "late" { print $3 }' "$work/results" | sort -g)
median=$(echo "$times" | awk 'NF { v[++n] = $1 } END { if (n) print (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2); else print "-" }')
worst=$(echo "$times" | awk 'NF { w = $1 } END { print (w == "" ? "-" : w) }')
echo "build $build, $spinners spinning processes, $workers workers, ${elapsed}s"
echo "tries $made  exits-within-3s $exits  late $late  lost $lost  failed $failed  no-window $nowindow"
echo "close-to-exit ms: median $median  worst $worst"
for f in "$work"/stack-*; do
  [[ -e "$f" ]] || continue
  t=${f##*-}
  echo
  echo "== lost: $(awk -v t="$t" '$1 == t' "$work/results")"
  # The main thread's frames, without addresses and arguments.
  grep -E '^#[0-9]+ ' "$f" | sed -E 's/^(#[0-9]+) +(0x[0-9a-f]+ in )?/\1 /; s/ \(.*//' | head -n 40
  grep '^second request' "$f" || true
done
for f in "$work"/stderr-*; do
  [[ -e "$f" ]] || continue
  echo
  echo "== failed: $(awk -v t="${f##*-}" '$1 == t' "$work/results")"
  grep -v XDG_RUNTIME_DIR "$f" | tail -n 5
done
[[ "${KEEP_RESULTS:-}" ]] && cp "$work/results" "$KEEP_RESULTS"
exit 0
