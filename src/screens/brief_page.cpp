#include "screens/pages.h"

void brief_page_body(AppState&)
{
}
