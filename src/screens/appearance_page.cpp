#include "screens/pages.h"

void appearance_page(AppState&)
{
}
