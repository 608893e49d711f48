// Everything that would open a modal loop or leave the program (message boxes, the file and
// folder dialogs, the shell's "open") goes through TDialogs, so the window tests answer them
// from a script and never open a browser.
#pragma once

#include <optional>
#include <string>

namespace app {

enum class TMsgKind { Error, Information, Confirmation };
enum class TMsgButtons { Ok, YesNo, YesNoCancel };
enum class TMsgResult { Ok, Yes, No, Cancel };

// What the user typed when a server asked for a login.
struct TLoginAnswer {
    std::string User;
    std::string Password;
};

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // A modal message box. Enter answers `safe`, the answer that loses nothing (it keeps the
    // transfers, appends, keeps the queue); Esc or closing the box answers Cancel (No for
    // Yes/No), which never loses anything either.
    virtual TMsgResult MessageBox(TMsgKind kind, const std::string& caption,
                                  const std::string& text, TMsgButtons buttons,
                                  TMsgResult safe) = 0;
    // The open dialog: an existing file, or nullopt when cancelled.
    virtual std::optional<std::string> OpenFileName() = 0;
    // The save dialog (asks before replacing a file), or nullopt when cancelled.
    virtual std::optional<std::string> SaveFileName() = 0;
    // The folder browser opening at `folder`, or nullopt when cancelled.
    virtual std::optional<std::string> SelectFolder(const std::string& title,
                                                    const std::string& folder) = 0;
    // The shell's "open" action on a web or mail address, or a file's; false when nothing here
    // opens it.
    virtual bool ShellOpen(const std::string& address) = 0;
    // Asks for the user name and password that `server` ("host:port") wants; nullopt when
    // cancelled, or when nobody is there to answer. The password is never shown.
    virtual std::optional<TLoginAnswer> AskLogin(const std::string& /*server*/) {
        return std::nullopt;
    }
};

// The dialogs in use: those installed (by a test, or the command line that answers them), or
// else the defaults (the window's own); without either, a message goes to standard error.
TDialogs& Dialogs();
void SetDialogs(TDialogs* dialogs); // nullptr restores the defaults
void SetDefaultDialogs(TDialogs* dialogs);

// The message boxes the window shows.
inline const std::string ErrorCaption = "Error";
inline const std::string InformationCaption = "Information";
inline const std::string ConfirmCaption = "Confirm";

// Asked when the window is closed while a run goes on; Yes stops the transfers and closes, No
// (the safe answer) keeps them going.
inline const std::string CloseDuringRunQuestion =
    "Downloads are still running.\r\n\r\nStop them and close the window? What they have "
    "received stays in their .part files, and the next Download resumes them.\r\n\r\nClick "
    "[Yes] to stop them and close\r\nClick [No] to keep the window open";

// The question of the login dialog.
std::string LoginQuestionText(const std::string& server);

void ShowError(const std::string& text);
void ShowInformation(const std::string& text);

} // namespace app
