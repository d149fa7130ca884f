#!/usr/bin/env bash
# The real window's anonymous memory (RssAnon, as a system monitor shows it) around the first search for a word found
# nowhere in the benchmarks' three years of history, on Xvfb with software OpenGL and openbox: at rest before it,
# at its highest while the search runs, once it has finished, and after "Clear". Everything runs in a temporary
# HOME and on its own X server.
#
#     bench/search_window_memory.sh BUILD_DIR
#
# Prints one line per figure: name, value, unit (tab-separated), as scripts/bench reads them; notes go to stderr.
set -euo pipefail
. "$(dirname "$0")/window_common.sh"

build=${1:?usage: search_window_memory.sh BUILD_DIR}
program=$build/quillmark
make_history=$build/bench/quillmark_make_history
need_tools "$program" "$make_history"
text=qqzzxq
# Where the search field and "Clear" stand in the window at its first size: the button's middle, a point of its face
# beside its label, and a point of the panel's background further right.
field_x=350
clear_x=634
clear_face_x=610
background_x=740
search_row_y=70

start_work quillmark-search-memory
use_home "$work/home"
"$make_history" --days 1095 --hand-entries 1000 >/dev/null
skip_calendar_question
start_x yes
start_window "$program"

# Read without starting a process, so that sampling often costs the window nothing.
threads=""
read_threads() {
    local task
    threads=""
    for task in "/proc/$window/task/"*; do threads+=" ${task##*/}"; done
}
# Milliseconds, read without starting a process.
millis=0
read_clock() { local micros=${EPOCHREALTIME/./}; millis=$((micros / 1000)); }

# At rest: the window has drawn and its start-up threads (the update check among them) have ended; the thread list
# has stayed the same for two seconds.
read_threads
last=$threads
read_clock
stable_since=$millis
deadline=$((millis + 60000))
while ((millis - stable_since < 2000)); do
    ((millis < deadline)) || fail "the window did not come to rest"
    sleep 0.1
    read_threads
    read_clock
    if [[ $threads != "$last" ]]; then
        last=$threads
        stable_since=$millis
    fi
done
window_geometry
xdotool mousemove $((X + field_x)) $((Y + search_row_y)) click 1
sleep 0.5
read_threads
declare -A at_rest=()
for thread in $threads; do at_rest[$thread]=1; done
read_anon
rest=$anon

# The search: from the first key, every search runs on threads the window starts for it. It has finished once
# none of them has been alive for half a second (afterwards the window redraws once a second, and each frame's
# repeated search lives a few milliseconds).
xdotool type --delay 20 "$text"
read_clock
typed=$millis
deadline=$((typed + 120000))
peak=$rest
seen_search=no
quiet_since=""
while :; do
    read_anon
    ((anon > peak)) && peak=$anon
    read_threads
    read_clock
    busy=no
    for thread in $threads; do [[ -n ${at_rest[$thread]:-} ]] || busy=yes; done
    if [[ $busy == yes ]]; then
        seen_search=yes
        quiet_since=""
    elif [[ $seen_search == yes ]]; then
        [[ -n $quiet_since ]] || quiet_since=$millis
        ((millis - quiet_since >= 500)) && break
    fi
    ((millis < deadline)) || fail "the search did not finish within two minutes"
    sleep 0.01
done
echo "the search finished $(((quiet_since - typed) / 100)) tenths of a second after the last key" >&2
# What the search keeps, once the frames after it have drawn.
for ((i = 0; i < 100; ++i)); do
    read_anon
    ((anon > peak)) && peak=$anon
    sleep 0.02
done
kept=$anon

# "Clear": the button goes, and its place shows the panel's background as the free stretch beside it does.
pixel() { import -window root -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1; }
button_gone() { [[ $(pixel $clear_face_x $search_row_y) == $(pixel $background_x $search_row_y) ]]; }
! button_gone || fail '"Clear" is not shown after the search'
xdotool mousemove $((X + clear_x)) $((Y + search_row_y)) click 1
wait_for 100 button_gone || fail '"Clear" did not clear the search'
# What the search kept goes in the frame that sees the blank text; a repeated search still running then brings its
# part back to a later frame, at most a second later, which drops it too.
sleep 2
read_anon
after_clear=$anon

echo "at rest $(mb "$rest") MB, highest $(mb "$peak") MB, after the search $(mb "$kept") MB, after Clear $(mb "$after_clear") MB" >&2
printf 'search_window_anon_kept\t%s\tMB\n' "$(mb $((kept - rest)))"
printf 'search_window_anon_peak\t%s\tMB\n' "$(mb $((peak - rest)))"
distance=$((after_clear - rest))
printf 'search_window_anon_after_clear\t%s\tMB\n' "$(mb ${distance#-})"
