# What the measurements of the real window share, sourced by bench/*_window*.sh: a temporary folder cleaned up on
# exit with everything started in it, a private HOME, polling with a deadline, Xvfb with or without openbox, and
# the program on a private session bus. Not executable, so scripts/bench does not run it as a measurement.
#
#     . "$(dirname "$0")/window_common.sh"
#     start_work quillmark-idle            # $work, removed on exit with every process listed in pids
#     use_home "$work/home"                # HOME and the XDG folders, exported
#     start_x yes                          # Xvfb, then openbox when asked; exports DISPLAY
#     start_window "$build/quillmark"      # sets $window (its process) and $session
#     stop_x                               # the window, openbox and the server, in that order

# Polls until the command succeeds or the deadline (in tenths of a second) passes.
wait_for() {
    local tenths=$1 i
    shift
    for ((i = 0; i < tenths; ++i)); do "$@" && return 0; sleep 0.1; done
    return 1
}

fail() {
    echo "$*" >&2
    exit 1
}

# Each tool must have been built.
need_tools() {
    local tool
    for tool in "$@"; do
        [[ -x $tool ]] || fail "missing $tool: build it first"
    done
}

pids=()
work=""
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
start_work() {
    work=$(mktemp -d "/tmp/$1-XXXXXX")
    trap 'stop_all; rm -rf "$work"' EXIT
}

# A private HOME; the variables go to everything started below.
use_home() {
    export HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share XDG_CACHE_HOME=$1/.cache \
        XDG_RUNTIME_DIR=$1/run GSETTINGS_BACKEND=memory SDL_VIDEO_ALLOW_SCREENSAVER=1
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

database() { echo "$XDG_DATA_HOME/Quillmark/marrowby.db"; }

# A user who has already said where meetings come from: the first start's question would cover the window.
skip_calendar_question() {
    sqlite3 "$(database)" "INSERT OR REPLACE INTO setting(key, value) VALUES ('cal_choice', 'none')"
}

# How many seconds the newest chunk covers: the recorder's, once it has written.
newest_chunk_seconds() {
    local seconds
    seconds=$(sqlite3 "$(database)" 'SELECT end_ts - start_ts FROM chunk ORDER BY id DESC LIMIT 1' 2>/dev/null || true)
    echo "${seconds:-0}"
}

# A fresh X server at 1600x1000, and openbox on it when the argument is "yes".
server="" wm=""
start_x() {
    local display_file=$work/display.$RANDOM
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    server=$!
    pids+=("$server")
    wait_for 100 test -s "$display_file" || fail "Xvfb did not start"
    export DISPLAY=:$(head -1 "$display_file")
    wm=""
    if [[ $1 == yes ]]; then
        openbox >/dev/null 2>&1 &
        wm=$!
        pids+=("$wm")
        wait_for 100 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || fail "openbox did not start"
    fi
}

# The program on a private session bus, once its window is shown: $window is the window's process.
window="" session=""
start_window() {
    dbus-run-session -- "$1" >"$work/window.log" 2>&1 &
    session=$!
    pids+=("$session")
    wait_for 300 xdotool search --name '^Quillmark$' >/dev/null 2>&1 || fail "the window did not open"
    window=$(pgrep -P "$session" -x quillmark || true)
    [[ -n $window ]] || fail "the window's process was not found"
}

stop_x() {
    [[ -n $window ]] && { kill "$window" 2>/dev/null || true; }
    [[ -n $session ]] && { wait "$session" 2>/dev/null || true; }
    local pid
    for pid in $wm $server; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    window="" session="" wm="" server=""
}

# Where the window stands on the screen: sets X, Y, WIDTH and HEIGHT.
window_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name '^Quillmark$' | head -1)" |
        grep -E '^(X|Y|WIDTH|HEIGHT)=')"
}

# The window's processor time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$window/stat"; }

# Percentage of one core from two readings of cpu_ticks over so many seconds.
cpu_percent() {
    awk -v t="$(($2 - $1))" -v hz="$(getconf CLK_TCK)" -v s="$3" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

# The window's anonymous memory (RssAnon, as a system monitor shows it) in kilobytes, into $anon; read without
# starting a process, so that sampling often costs the window nothing.
anon=0
read_anon() {
    local key value unit
    while read -r key value unit; do
        if [[ $key == RssAnon: ]]; then
            anon=$value
            return
        fi
    done <"/proc/$window/status"
}

# Kilobytes as megabytes with one decimal.
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
