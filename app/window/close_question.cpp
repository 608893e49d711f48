// Closing the window while a run goes on asks first: the transfers stop with the window.
#include "app/gui_thread/dialogs.h"
#include "app/window/form1.h"

bool TForm1::CloseAllowed() {
    // A run being stopped by Abort is over for the user already.
    if (!RunGoing() || FSession->Tally().AbortPressed) return true;
    return app::Dialogs().MessageBox(app::TMsgKind::Confirmation, app::ConfirmCaption,
                                     app::CloseDuringRunQuestion,
                                     app::TMsgButtons::YesNo) == app::TMsgResult::Yes;
}
