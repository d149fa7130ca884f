#pragma once

// Settings are Store members (setting_or, set_setting, secret_setting, ...), defined in settings.cpp; their
// integers are read by parse_setting_integer.
#include "base/integers.h"
