#pragma once

#include "eds/calendar_refresh.h"

// Reads the selected calendars, stores their meetings in one transaction on a connection of its own, and sends
// exactly one outcome; a receiver that is gone loses it quietly. A calendar of any size never holds the window.
void calendar_refresh_job(CalendarRefreshRequest request);
