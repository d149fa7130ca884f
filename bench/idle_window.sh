#!/usr/bin/env bash
# The window's processor use while nobody touches it, on Xvfb with software OpenGL, read from /proc over a stretch
# of seconds: first showing the last day of the synthetic year (about 3,000 chunks) while the recorder extends a
# chunk of it every second, then an empty day. Everything runs in a temporary HOME and on its own X server.
#
#     bench/idle_window.sh BUILD_DIR [SECONDS]
#
# Prints one line per figure: name, value, unit (tab-separated), as scripts/bench reads them.
set -euo pipefail

build=${1:?usage: idle_window.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
program=$build/quillmark
make_history=$build/bench/quillmark_make_history
for tool in "$program" "$make_history"; do
    [[ -x $tool ]] || { echo "missing $tool: build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillmark-idle-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A private HOME; the variables go to everything started below.
use_home() {
    export HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share XDG_CACHE_HOME=$1/.cache \
        XDG_RUNTIME_DIR=$1/run GSETTINGS_BACKEND=memory SDL_VIDEO_ALLOW_SCREENSAVER=1
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# Polls until the command succeeds or the deadline (in tenths of a second) passes.
wait_for() {
    local tenths=$1; shift
    for ((i = 0; i < tenths; ++i)); do "$@" && return 0; sleep 0.1; done
    return 1
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Runs the window on a fresh X server and prints the percentage of one core it used over the stretch.
measure() {
    local with_wm=$1 display_file=$work/display.$RANDOM
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    local server=$!
    pids+=("$server")
    wait_for 100 test -s "$display_file" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(head -1 "$display_file")
    local wm=""
    if [[ $with_wm == yes ]]; then
        openbox >/dev/null 2>&1 &
        wm=$!
        pids+=("$wm")
    fi
    dbus-run-session -- "$program" >"$work/window.log" 2>&1 &
    local session=$!
    pids+=("$session")
    local window=""
    wait_for 300 xdotool search --name '^Quillmark$' >/dev/null 2>&1 || { echo "the window did not open" >&2; exit 1; }
    window=$(pgrep -P "$session" -x quillmark || true)
    [[ -n $window ]] || { echo "the window's process was not found" >&2; exit 1; }
    # Start-up (fonts, shaders, the first frames) is not part of the idle cost.
    sleep 3
    local before after
    before=$(cpu_ticks "$window")
    sleep "$seconds"
    after=$(cpu_ticks "$window")
    kill "$window" 2>/dev/null || true
    wait "$session" 2>/dev/null || true
    [[ -n $wm ]] && { kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; }
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

# The busy day: a window manager gives the window the focus, so the recorder extends a chunk of the shown day
# every second and the day's blocks grow while it is measured.
use_home "$work/busy"
"$make_history" --days 365 >/dev/null
busy=$(measure yes)
grown=$(sqlite3 "$HOME/.local/share/Quillmark/marrowby.db" \
    'SELECT end_ts - start_ts FROM chunk ORDER BY id DESC LIMIT 1' 2>/dev/null || echo 0)
printf 'idle_window_busy_day_cpu\t%s\tpercent\n' "$busy"
printf 'idle_window_busy_day_recorded_growth\t%s\tseconds\n' "${grown:-0}"

# The empty day: no window manager, so nothing is in front and the recorder writes nothing.
use_home "$work/empty"
empty=$(measure no)
printf 'idle_window_empty_day_cpu\t%s\tpercent\n' "$empty"
