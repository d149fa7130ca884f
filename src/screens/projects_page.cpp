#include "screens/pages.h"

void projects_page(AppState&)
{
}
