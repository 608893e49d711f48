#include "app/gui_thread/dialogs.h"

#include <cstdio>

namespace app {

namespace {

// Without a window nobody can answer: a message goes to standard error, and every question
// is answered the cautious way.
class TUnattendedDialogs : public TDialogs {
public:
    TMsgResult MessageBox(TMsgKind, const std::string& caption, const std::string& text,
                          TMsgButtons buttons, TMsgResult) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        // The caller's safe answer is ignored: YesNo and YesNoCancel both get No.
        return buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No;
    }
    // Nullopt reads as cancelled; the base's AskLogin, not overridden here, already returns it.
    std::optional<std::string> OpenFileName() override { return std::nullopt; }
    std::optional<std::string> SaveFileName() override { return std::nullopt; }
    std::optional<std::string> SelectFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    bool ShellOpen(const std::string&) override { return false; }
};

TDialogs* installed = nullptr;
TDialogs* defaults = nullptr;

} // namespace

TDialogs& Dialogs() {
    if (installed) return *installed;
    if (defaults) return *defaults;
    // Built on the first call that finds both pointers null.
    static TUnattendedDialogs unattended;
    return unattended;
}

void SetDialogs(TDialogs* dialogs) {
    installed = dialogs;
}

void SetDefaultDialogs(TDialogs* dialogs) {
    defaults = dialogs;
}

std::string LoginQuestionText(const std::string& server) {
    return "The server " + server +
           " asks for a user name and password. They are kept for this run only, and sent to "
           "this server alone.";
}

void ShowError(const std::string& text) {
    Dialogs().MessageBox(TMsgKind::Error, ErrorCaption, text, TMsgButtons::Ok, TMsgResult::Ok);
}

void ShowInformation(const std::string& text) {
    Dialogs().MessageBox(TMsgKind::Information, InformationCaption, text, TMsgButtons::Ok,
                         TMsgResult::Ok);
}

} // namespace app
