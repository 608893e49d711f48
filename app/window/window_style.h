// The one look of the window on every desktop: Fusion, with a focus ring that shows on every
// control, the default button and the lists included.
#pragma once

namespace app {

// Sets the application's style; call once the application object exists.
void InstallWindowStyle();

} // namespace app
