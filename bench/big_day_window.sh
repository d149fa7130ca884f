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
. "$(dirname "$0")/window_common.sh"

build=${1:?usage: big_day_window.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
program=$build/quillmark
make_history=$build/bench/quillmark_make_history
watch_window=$build/bench/quillmark_watch_window
need_tools "$program" "$make_history" "$watch_window"

start_work quillmark-big-day
use_home "$work/home"
"$make_history" --worst-day >/dev/null
skip_calendar_question
start_x yes

# The watcher listens before the program starts, so the window is not mapped unseen. It leaves out the window's top
# rows, where the status line tells of things that have nothing to do with the day (the recorder starting beside it).
mkfifo "$work/watch"
"$watch_window" Quillmark --skip-top 40 --settle-ms 3000 --deadline-ms 60000 >"$work/watch" 2>"$work/watch.log" &
watcher=$!
pids+=("$watcher")
exec 4<"$work/watch"
read -r -t 10 line <&4 && [[ $line == ready ]] || fail "the watcher did not start"

start_window "$program"

first_picture="" complete=""
while read -r -t 90 key value <&4; do
    case $key in
    first_picture_ms) first_picture=$value ;;
    complete_ms) complete=$value ;;
    esac
done
wait "$watcher" || fail "the watcher failed: $(tail -1 "$work/watch.log")"
[[ -n $complete ]] || fail "the watcher saw no complete picture"
echo "first picture ${first_picture} ms, complete ${complete} ms after the window appeared" >&2

before=$(cpu_ticks)
sleep "$seconds"
after=$(cpu_ticks)
read_anon
echo "the recorder's chunk grew $(newest_chunk_seconds) s" >&2

printf 'big_day_window_first_picture\t%s\tms\n' "$complete"
printf 'big_day_window_anon\t%s\tMB\n' "$(mb "$anon")"
printf 'big_day_window_idle_cpu\t%s\tpercent\n' "$(cpu_percent "$before" "$after" "$seconds")"
