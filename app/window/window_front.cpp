/*
 * Forwards each request of a command-line run to the form's own pages and handlers, so queue,
 * settings and buttons behave as under the user's hand. Questions go to the Qt dialogs directly.
 */
#include "app/window/window_front.h"

#include "app/window/form1.h"
#include "app/window/qt_dialogs.h"

namespace app {

core::TRunSession& TWindowFront::Session() {
    // Valid only while the form holds a session; CloseTransferSlots ends that.
    return *FForm.Session();
}

core::TRunSettings TWindowFront::BaseSettings() const {
    return FForm.Configuration().RunSettings();
}

core::TScanOptions TWindowFront::BaseScanOptions() const {
    return FForm.Scanner().ScanOptions();
}

void TWindowFront::TakeSettings(const core::TRunSettings& settings) {
    FForm.Configuration().ShowRunSettings(settings);
}

void TWindowFront::Append(std::vector<std::string> addresses, const std::string& referer) {
    FForm.Queue().ListBox3->AddItems(addresses, referer);
}

bool TWindowFront::StartRun() {
    // The handler returns nothing and stops early when the settings are not taken, so the form is
    // asked afterwards whether a run is going.
    FForm.Run().Button3Click(FForm.Queue().Button3);
    return FForm.RunGoing();
}

void TWindowFront::Abort() {
    FForm.Run().BitBtn1Click(FForm.Status().BitBtn1);
}

TMsgResult TWindowFront::AskPerson(TMsgKind kind, const std::string& caption,
                                   const std::string& text, TMsgButtons buttons, TMsgResult safe) {
    return QtDialogs().MessageBox(kind, caption, text, buttons, safe);
}

std::optional<TLoginAnswer> TWindowFront::AskPersonForLogin(const std::string& server) {
    return QtDialogs().AskLogin(server);
}

} // namespace app
