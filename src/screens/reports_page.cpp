#include "screens/pages.h"

void reports_page(AppState&)
{
}
