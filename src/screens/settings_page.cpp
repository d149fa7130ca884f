#include "screens/pages.h"

void settings_page_body(AppState&)
{
}
