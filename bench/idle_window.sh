#!/usr/bin/env bash
# The window's processor use while nobody touches it, on Xvfb with software OpenGL, read from /proc over a stretch
# of seconds: first showing the last day of the synthetic year (about 3,000 chunks, ending a minute before the
# window starts) zoomed in on its end, where the recorder's block grows by a second every second, then an empty
# day. Before the first stretch it checks on screen that the recorder's block grows. Everything runs in a
# temporary HOME and on its own X server.
#
#     bench/idle_window.sh BUILD_DIR [SECONDS]
#
# Prints one line per figure: name, value, unit (tab-separated), as scripts/bench reads them; notes go to stderr.
set -euo pipefail
. "$(dirname "$0")/window_common.sh"

build=${1:?usage: idle_window.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
program=$build/quillmark
make_history=$build/bench/quillmark_make_history
need_tools "$program" "$make_history"
# Where things stand in the window at its first size: the zoom slider, the bottom of the day's scroll bar, and the
# day's area (left, top, width, height). At this zoom the last hour of any day fits in that area, so scrolled to
# the end it shows the recorder's block, which grows by a pixel every six seconds.
zoom=10
zoom_x=1120 zoom_y=130
scroll_end_x=1210 scroll_end_y=805
day_area=(280 200 910 610)

start_work quillmark-idle

# Start-up (fonts, shaders, the first frames) is not part of the idle cost.
settle() { sleep 3; }

# The percentage of one core the window used over the stretch.
measure_cpu() {
    local before after
    before=$(cpu_ticks)
    sleep "$seconds"
    after=$(cpu_ticks)
    cpu_percent "$before" "$after" "$seconds"
}

day_picture() {
    import -window root -crop "${day_area[2]}x${day_area[3]}+$((X + day_area[0]))+$((Y + day_area[1]))" +repage "$1" 2>/dev/null
}
# How many pixels two pictures differ in: "compare" prints it on its error stream and exits 1 when they differ.
pixels_changed() { compare -metric AE "$1" "$2" null: 2>&1 >/dev/null || true; }
unchanged_since() {
    day_picture "$work/now.png"
    [[ $(pixels_changed "$1" "$work/now.png") == 0 ]]
}
changed_since() {
    day_picture "$work/now.png"
    [[ $(pixels_changed "$1" "$work/now.png") != 0 ]]
}

# The busy day: a window manager gives the window the focus, so the recorder extends a chunk of the shown day
# every second. Zoomed in (Ctrl+click makes the slider a text field) and scrolled to the end, the day shows that
# chunk's block, which must be seen to grow.
use_home "$work/busy"
"$make_history" --days 365 --until-now >/dev/null
skip_calendar_question
start_x yes
start_window "$program"
settle
window_geometry
xdotool mousemove $((X + zoom_x)) $((Y + zoom_y)) keydown ctrl click 1 keyup ctrl
xdotool key ctrl+a type "$zoom"
xdotool key Return
xdotool mousemove $((X + scroll_end_x)) $((Y + scroll_end_y)) click 1
# Out of the window, so that nothing shows a hover.
xdotool mousemove 0 0
# Once the scrolled picture is up: two looks a fifth of a second apart agree.
day_picture "$work/before.png"
settled() {
    sleep 0.2
    unchanged_since "$work/before.png" || { cp "$work/now.png" "$work/before.png" && return 1; }
}
wait_for 100 settled || fail "the day did not settle after scrolling"
wait_for 300 changed_since "$work/before.png" || fail "the recorder's block did not grow on screen within 30 s"
growth_pixels=$(pixels_changed "$work/before.png" "$work/now.png")
busy=$(measure_cpu)
grown=$(newest_chunk_seconds)
stop_x
printf 'idle_window_busy_day_cpu\t%s\tpercent\n' "$busy"
printf 'idle_window_busy_day_recorded_growth\t%s\tseconds\n' "$grown"
printf 'idle_window_growing_block_pixels_changed\t%s\tpixels\n' "$growth_pixels"

# The empty day: no window manager, so nothing is in front and the recorder writes nothing.
use_home "$work/empty"
start_x no
start_window "$program"
settle
empty=$(measure_cpu)
stop_x
printf 'idle_window_empty_day_cpu\t%s\tpercent\n' "$empty"
