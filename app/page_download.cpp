// The page download: fetches the page (or pages) of the Page Scanner and scans each.
#include "app/form1.h"

void TForm1::Button2Click(QObject*) {}
