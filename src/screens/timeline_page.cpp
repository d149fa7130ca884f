#include "screens/pages.h"

void timeline_page(AppState&)
{
}
