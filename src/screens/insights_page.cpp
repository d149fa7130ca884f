#include "screens/pages.h"

void insights_page(AppState&)
{
}
