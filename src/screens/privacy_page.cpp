#include "screens/pages.h"

void privacy_page_body(AppState&)
{
}
