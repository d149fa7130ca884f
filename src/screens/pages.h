#pragma once

#include "state/app_state.h"

// The body of each page below its header, drawn into the central panel. Each reads what it shows from the
// store in every frame.
void timeline_page(AppState& app);
void insights_page(AppState& app);
void projects_page(AppState& app);
void reports_page(AppState& app);
void brief_page(AppState& app);
void calendar_page(AppState& app);
void appearance_page(AppState& app);
void settings_page(AppState& app);
void privacy_page(AppState& app);
