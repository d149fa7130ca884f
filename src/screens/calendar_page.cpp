#include "screens/pages.h"

void calendar_page(AppState&)
{
}
