// Notes that an action puts on the status line and takes back once they no longer hold.
#include "app/window/form1.h"

void TForm1::ShowNote(std::string& note, const std::string& text, bool isError) {
    ShowStatus(text, isError);
    note = text;
}

void TForm1::TakeBackNote(std::string& note) {
    if (note.empty()) return;
    // The line may tell something newer by now, which stays.
    if (app::S(StatusLine->text()) == note) ShowStatus("");
    note.clear();
}
