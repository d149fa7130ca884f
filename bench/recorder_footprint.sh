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

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The terminal retitles itself (both WM_NAME and _NET_WM_NAME), as a shell prompt does.
xterm -T "title 0" -e sh -c 'i=0; while sleep 2; do i=$((i + 1)); printf "\033]0;title %d\007" $i; done' \
    2>"$work/xterm.log" &
pids+=($!)
window=$(xdotool search --sync --name '^title 0$' | head -n1)
xdotool windowactivate "$window" 2>/dev/null || true

mkdir -p "$work/home"
HOME=$work/home "$program" --background 2>"$work/recorder.log" &
recorder=$!
pids+=($recorder)
"$reference" "$work/reference.db" 2>"$work/reference.log" &
minimal=$!
pids+=($minimal)

# Processor time in nanoseconds (every thread's, from the scheduler), bytes written to disk so far, peak
# resident memory in KiB.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { print sum }'; }
written() { awk '/^write_bytes:/ { print $2 }' "/proc/$1/io"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Start-up (the key, the schema) is not the steady cost being compared.
sleep 5
for pid in $recorder $minimal; do
    kill -0 "$pid" 2>/dev/null || { echo "a recorder ended early:" >&2; cat "$work"/*.log >&2; exit 1; }
done
start_cpu=($(cpu_ns $recorder) $(cpu_ns $minimal))
start_bytes=($(written $recorder) $(written $minimal))
sleep "$seconds"
end_cpu=($(cpu_ns $recorder) $(cpu_ns $minimal))
end_bytes=($(written $recorder) $(written $minimal))
peak=$(peak_kib $recorder)
if [[ -n ${FOOTPRINT_DETAIL:-} ]]; then
    grep -E '^(Rss|Pss|Anonymous|Shared|Private)' "/proc/$recorder/smaps_rollup" >&2
    awk '/^[0-9a-f]+-/ { name = $6 } /^Rss:/ { rss[name] += $2 } END { for (n in rss) if (rss[n] > 200) print rss[n], n }' \
        "/proc/$recorder/smaps" | sort -rn >&2
fi
chunks=$(sqlite3 "$work/home/.local/share/Quillmark/marrowby.db" "SELECT count(*) FROM chunk" 2>/dev/null || echo "?")
reference_chunks=$(sqlite3 "$work/reference.db" "SELECT count(*) FROM chunk" 2>/dev/null || echo "?")

# Figures as scripts/bench reads them (name, value, unit) on standard output; each beside its target on
# standard error.
awk -v seconds="$seconds" \
    -v rc=$((end_cpu[0] - start_cpu[0])) -v mc=$((end_cpu[1] - start_cpu[1])) \
    -v rb=$((end_bytes[0] - start_bytes[0])) -v mb=$((end_bytes[1] - start_bytes[1])) \
    -v peak="$peak" -v chunks="$chunks" -v reference_chunks="$reference_chunks" 'BEGIN {
    cpu_ratio = mc > 0 ? rc / mc : 0
    bytes_ratio = mb > 0 ? rb / mb : 0
    printf "recorder_cpu_ratio\t%.2f\ttimes\n", cpu_ratio
    printf "recorder_disk_bytes_ratio\t%.2f\ttimes\n", bytes_ratio
    printf "recorder_resident_peak\t%.1f\tMB\n", peak / 1024
    printf "Recorder over %d s, a title change every 2 s (%s chunks; the reference %s rows)\n", seconds, chunks, reference_chunks > "/dev/stderr"
    printf "  CPU            %8.3f s   reference %8.3f s   %5.2fx   target at most 1.50x\n", rc / 1e9, mc / 1e9, cpu_ratio > "/dev/stderr"
    printf "  disk written   %8.0f KB  reference %8.0f KB  %5.2fx   target at most 1.50x\n", rb / 1024, mb / 1024, bytes_ratio > "/dev/stderr"
    printf "  resident peak  %8.1f MB                                    target at most 15 MB\n", peak / 1024 > "/dev/stderr"
}'
