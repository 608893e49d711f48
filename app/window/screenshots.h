// Pictures of the window for the documentation.
#pragma once

#include <string>

class TForm1;

namespace app {

// Shows the window with a sample queue and saves one PNG per page (and the Page Scanner once
// more in advanced mode), then the Download Queue page during and after a run of that queue,
// into `folder`. Returns the number of pictures that could not be saved.
int SaveScreenshots(TForm1& form, const std::string& folder);

} // namespace app
