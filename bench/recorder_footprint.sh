#!/usr/bin/env bash
# The recorder's footprint beside the minimal reference recorder (bench/minimal_recorder.c): both run
# on one private Xvfb for the same minutes while the window in front changes its title every 2 seconds.
# Prints CPU time, bytes written to disk and resident memory, each beside its target.
#   bench/recorder_footprint.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=$(realpath "$1")
seconds=${2:-120}
program=$build/quillmark
reference=$build/bench/minimal_recorder
for needed in "$program" "$reference"; do
    [[ -x $needed ]] || { echo "missing $needed: build it first" >&2; exit 1; }
done

# On a real disk: writes to tmpfs are not counted in /proc/PID/io.
work=$(mktemp -d /var/tmp/quillmark-footprint-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11

openbox --sm-disable 2>"$work/openbox.log" &
pids+=($!)
xterm -T "title 0" &
pids+=($!)
window=$(xdotool search --sync --name '^title 0$' | head -n1)
xdotool windowactivate "$window" 2>/dev/null || true
(
    i=0
    while sleep 2; do
        i=$((i + 1))
        xdotool set_window --name "title $i" "$window" || exit 0
    done
) &
pids+=($!)

mkdir -p "$work/home"
HOME=$work/home "$program" --background 2>"$work/recorder.log" &
recorder=$!
pids+=($recorder)
"$reference" "$work/reference.db" 2>"$work/reference.log" &
minimal=$!
pids+=($minimal)

# CPU ticks (user + system) and bytes written to disk so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
written() { awk '/^write_bytes:/ { print $2 }' "/proc/$1/io"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Start-up (the key, the schema) is not the steady cost being compared.
sleep 5
for pid in $recorder $minimal; do
    kill -0 "$pid" 2>/dev/null || { echo "a recorder ended early:" >&2; cat "$work"/*.log >&2; exit 1; }
done
start_ticks=($(ticks $recorder) $(ticks $minimal))
start_bytes=($(written $recorder) $(written $minimal))
sleep "$seconds"
end_ticks=($(ticks $recorder) $(ticks $minimal))
end_bytes=($(written $recorder) $(written $minimal))
peak=$(peak_kib $recorder)
chunks=$(sqlite3 "$work/home/.local/share/Quillmark/quillmark.db" "SELECT count(*) FROM chunk" 2>/dev/null || echo "?")
reference_chunks=$(sqlite3 "$work/reference.db" "SELECT count(*) FROM chunk" 2>/dev/null || echo "?")

hz=$(getconf CLK_TCK)
awk -v seconds="$seconds" -v hz="$hz" \
    -v rt=$((end_ticks[0] - start_ticks[0])) -v mt=$((end_ticks[1] - start_ticks[1])) \
    -v rb=$((end_bytes[0] - start_bytes[0])) -v mb=$((end_bytes[1] - start_bytes[1])) \
    -v peak="$peak" -v chunks="$chunks" -v reference_chunks="$reference_chunks" 'BEGIN {
    ratio_cpu = mt > 0 ? rt / mt : (rt > 0 ? 1e9 : 1)
    ratio_bytes = mb > 0 ? rb / mb : (rb > 0 ? 1e9 : 1)
    printf "Recorder over %d s, a title change every 2 s (%s chunks; reference %s rows)\n", seconds, chunks, reference_chunks
    printf "  CPU            %7.2f s   reference %7.2f s   %5.2fx   target at most 1.50x\n", rt / hz, mt / hz, ratio_cpu
    printf "  disk written   %7.0f KB  reference %7.0f KB  %5.2fx   target at most 1.50x\n", rb / 1024, mb / 1024, ratio_bytes
    printf "  resident peak  %7.1f MB                                   target at most 15 MB\n", peak / 1024
}'
