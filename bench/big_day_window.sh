#!/usr/bin/env bash
# The real window showing the 86,400-chunk day (one chunk a second, today), on Xvfb with software OpenGL and openbox,
# as a user would see it: how long after the window appears its first complete picture is shown, its anonymous
# memory (RssAnon, as a system monitor shows it) once it has settled, and its processor use while nobody touches it
# and the recorder extends a chunk every second. Everything runs in a temporary HOME and on its own X server.
#
#     bench/big_day_window.sh BUILD_DIR [SECONDS]
#
# Prints one line per figure: name, value, unit (tab-separated), as scripts/bench reads them; notes go to stderr.
set -euo pipefail

build=${1:?usage: big_day_window.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
program=$build/quillmark
make_history=$build/bench/quillmark_make_history
watch_window=$build/bench/quillmark_watch_window
for tool in "$program" "$make_history" "$watch_window"; do
    [[ -x $tool ]] || { echo "missing $tool: build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillmark-big-day-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/run GSETTINGS_BACKEND=memory SDL_VIDEO_ALLOW_SCREENSAVER=1
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

"$make_history" --worst-day >/dev/null
# A user who has already said where meetings come from: the first start's question would cover the day.
sqlite3 "$XDG_DATA_HOME/Quillmark/marrowby.db" "INSERT OR REPLACE INTO setting(key, value) VALUES ('cal_choice', 'none')"

# Polls until the command succeeds or the deadline (in tenths of a second) passes.
wait_for() {
    local tenths=$1; shift
    for ((i = 0; i < tenths; ++i)); do "$@" && return 0; sleep 0.1; done
    return 1
}

display_file=$work/display
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
wait_for 100 test -s "$display_file" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$display_file")
openbox >/dev/null 2>&1 &
pids+=($!)
wait_for 100 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || { echo "openbox did not start" >&2; exit 1; }

# The watcher listens before the program starts, so the window is not mapped unseen. It leaves out the window's top
# rows, where the status line tells of things that have nothing to do with the day (the recorder starting beside it).
mkfifo "$work/watch"
"$watch_window" Quillmark --skip-top 40 --settle-ms 3000 --deadline-ms 60000 >"$work/watch" 2>"$work/watch.log" &
watcher=$!
pids+=("$watcher")
exec 4<"$work/watch"
read -r -t 10 line <&4 && [[ $line == ready ]] || { echo "the watcher did not start" >&2; exit 1; }

dbus-run-session -- "$program" >"$work/window.log" 2>&1 &
session=$!
pids+=("$session")
wait_for 300 xdotool search --name '^Quillmark$' >/dev/null 2>&1 || { echo "the window did not open" >&2; exit 1; }
window=$(pgrep -P "$session" -x quillmark || true)
[[ -n $window ]] || { echo "the window's process was not found" >&2; exit 1; }

first_picture="" complete=""
while read -r -t 90 key value <&4; do
    case $key in
    first_picture_ms) first_picture=$value ;;
    complete_ms) complete=$value ;;
    esac
done
wait "$watcher" || { echo "the watcher failed: $(tail -1 "$work/watch.log")" >&2; exit 1; }
[[ -n $complete ]] || { echo "the watcher saw no complete picture" >&2; exit 1; }
echo "first picture ${first_picture} ms, complete ${complete} ms after the window appeared" >&2

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$window/stat"; }
anon_kb() { awk '$1 == "RssAnon:" { print $2 }' "/proc/$window/status"; }
before=$(cpu_ticks)
sleep "$seconds"
after=$(cpu_ticks)
anon=$(anon_kb)
grown=$(sqlite3 "$XDG_DATA_HOME/Quillmark/marrowby.db" 'SELECT end_ts - start_ts FROM chunk ORDER BY id DESC LIMIT 1' 2>/dev/null || echo 0)
echo "the recorder's chunk grew ${grown:-0} s" >&2

printf 'big_day_window_first_picture\t%s\tms\n' "$complete"
printf 'big_day_window_anon\t%s\tMB\n' "$(awk -v kb="$anon" 'BEGIN { printf "%.1f", kb / 1024 }')"
printf 'big_day_window_idle_cpu\t%s\tpercent\n' \
    "$(awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }')"
