// The window as the front of a run ordered on the command line: what the options build goes
// into its queue, the settings into its controls, and Download starts the run there, so that
// the person at the window sees it as if they had done it.
#pragma once

#include "app/command_line/batch_front.h"

class TForm1;

namespace app {

class TWindowFront : public TBatchFront {
public:
    explicit TWindowFront(TForm1& form) : FForm(form) {}

    core::TRunSession& Session() override;
    core::TRunSettings BaseSettings() const override;
    core::TScanOptions BaseScanOptions() const override;
    void TakeSettings(const core::TRunSettings& settings) override;
    void Append(std::vector<std::string> addresses, const std::string& referer = "") override;
    bool StartRun() override;
    void Abort() override;
    TMsgResult AskPerson(TMsgKind kind, const std::string& caption, const std::string& text,
                         TMsgButtons buttons, TMsgResult safe) override;
    std::optional<TLoginAnswer> AskPersonForLogin(const std::string& server) override;

private:
    TForm1& FForm;
};

} // namespace app
