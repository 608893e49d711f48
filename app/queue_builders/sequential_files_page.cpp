// The "Sequential Files" page: a queue from a numbered file-name pattern.
#include "app/queue_builders/sequential_files_page.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/anchors.h"
#include "app/window/form_layout.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/page_host.h"
#include "app/window/status_area.h"
#include "core/site_settings.h"
#include "platform/sysutils.h"

namespace app {

// Creates the controls with their starting values and connects the handlers last, so none of them
// runs while a control it reads is still missing. Nothing here calls Edit1Change, so the starting
// texts do not fill the preview; the first change to a field does.
TSequentialFilesPage::TSequentialFilesPage(TPageHost& host, QTabWidget* pages) : FHost(host) {
    setObjectName(QStringLiteral("TabSheet1"));
    pages->addTab(this, QStringLiteral("Sequential Files"));
    const char* stepHint = "Press up or down key to modify value";
    Label1 = MakeLabel(this, "Label1", "Address", 8, 16, 38, 13);
    Edit1 = MakeEdit(this, "Edit1", "http://www.example.com/pics", 56, 8, 361, 21);
    Label2 = MakeLabel(this, "Label2", "Filename", 8, 48, 42, 13);
    Edit2 = MakeEdit(this, "Edit2", "image", 56, 40, 177, 21, "Enter filename here");
    NumEdit1 = MakeEdit(this, "NumEdit1", "1", 240, 40, 65, 21, stepHint);
    NumEdit2 = MakeEdit(this, "NumEdit2", "10", 312, 40, 65, 21, stepHint);
    Edit3 = MakeEdit(this, "Edit3", ".jpg", 384, 40, 33, 21, "Files extension");
    CheckBox1 = MakeCheckBox(this, "CheckBox1", "&Use a constant number of ciphers", 176, 72, 185,
                             17, false,
                             "Activate to give every number the same count of digits, with "
                             "zeroes at the left");
    SpinEdit1 = Place(new QSpinBox(this), "SpinEdit1", 368, 72, 49, 22);
    SpinEdit1->setRange(1, 9);
    SpinEdit1->setValue(5);
    // Matches the box above, which starts unchecked. CheckBox1Click keeps the two in step later,
    // but it runs on a toggle and not for the starting state.
    SpinEdit1->setEnabled(false);
    // One Referer for the whole series, such as the gallery's page, where its server wants one.
    SeriesRefererLabel = MakeLabel(this, "SeriesRefererLabel", "Referer", 8, 72, 42, 13);
    SeriesReferer = MakeEdit(this, "SeriesReferer", "", 56, 69, 113, 18,
                             "The page every file of the series is asked for from, where the "
                             "server wants one (empty: the Sites page's)");
    Label3 = MakeLabel(this, "Label3", "Queue preview", 16, 88, 86, 13, true);
    ListBox1 = Place(new TListBox(this, 13), "ListBox1", 8, 104, 409, 84);
    ListBox1->SetHidePasswords(true);
    Button1 = MakeButton(this, "Button1", "&Build a download queue", 104, 193, 217, 25, true);
    Button1->setDefault(true);
    DefaultButton = Button1;
    NameForScreenReaders({
        {Edit1, "Address"},
        {Edit2, "File name"},
        {NumEdit1, "First number"},
        {NumEdit2, "Last number"},
        {Edit3, "File extension"},
        {SpinEdit1, "Number of digits"},
        {SeriesReferer, "Referer of the series"},
        {ListBox1, "Queue preview"},
    });

    Bind(this, Button1, &QPushButton::clicked, &TSequentialFilesPage::Button1Click);
    // The preview depends on all five texts, so they share one handler that reads the whole
    // pattern afresh, whichever field changed.
    for (QLineEdit* field : {Edit1, Edit2, Edit3, NumEdit1, NumEdit2})
        Bind(this, field, &QLineEdit::textChanged, &TSequentialFilesPage::Edit1Change);
    // Arrow keys and loss of focus have no signal on a line edit, so eventFilter picks them out
    // for these two fields.
    for (QLineEdit* field : {NumEdit1, NumEdit2}) field->installEventFilter(this);
    Bind(this, CheckBox1, &QCheckBox::toggled, &TSequentialFilesPage::CheckBox1Click);
    connect(SeriesReferer, &QLineEdit::textChanged, this, [this] { CheckSeriesReferer(); });
    // textChanged also fires when the box is emptied during typing, which is why SpinEdit1Change
    // tests for an empty text first.
    Bind(this, SpinEdit1, &QSpinBox::textChanged, &TSequentialFilesPage::SpinEdit1Change);
}

void TSequentialFilesPage::Anchor(TAnchors& anchors) {
    // Fields that widen stand left of controls that keep to the right edge, so the gaps hold at
    // any width: Edit2 ends at 56 + 177 = 233, NumEdit1 starts at 240, and both edges move by the
    // same amount.
    const unsigned wide = akLeft | akTop | akRight;
    const unsigned right = akTop | akRight;
    const std::pair<QWidget*, unsigned> edges[] = {
        {Edit1, wide},
        {Edit2, wide},
        {SeriesReferer, wide},
        {NumEdit1, right},
        {NumEdit2, right},
        {Edit3, right},
        {CheckBox1, right},
        {SpinEdit1, right},
        {ListBox1, akLeft | akTop | akRight | akBottom},
        {Button1, akLeft | akBottom},
    };
    for (const auto& [control, anchor] : edges) anchors.Anchor(control, anchor);
}

// A fresh copy of the fields at the time of the call; later edits do not reach it. The numbers
// stay text, so leading zeros and input that is no number get through to the checks in core.
core::TSequencePattern TSequentialFilesPage::Pattern() const {
    core::TSequencePattern pattern;
    pattern.Address = S(Edit1->text());
    pattern.FileName = S(Edit2->text());
    pattern.First = S(NumEdit1->text());
    pattern.Last = S(NumEdit2->text());
    pattern.Extension = S(Edit3->text());
    pattern.LeadingZeros = CheckBox1->isChecked();
    pattern.DigitCount = SpinEdit1->value();
    return pattern;
}

// A change the program makes to a field rebuilds the preview just as typing does, and an
// error from that rebuild ends the handler that made the change.
void TSequentialFilesPage::SetFieldText(QLineEdit* field, const std::string& text) {
    const QString value = Q(text);
    // An unchanged text costs no rebuild.
    if (field->text() == value) return;
    {
        // Without the blocker the bound textChanged would run Edit1Change as well, and the preview
        // would be built twice. The inner scope ends before the direct call, so signals are on
        // again by then.
        const QSignalBlocker quiet(field);
        field->setText(value);
    }
    Edit1Change(field);
}

// `problem` names one field, but each number field is also tested by itself, so both can be marked
// at once. The marks are set anew on each call: Edit1 loses its mark as soon as a call comes whose
// problem is not about the address.
void TSequentialFilesPage::ShowPatternProblem(const core::TSequencePattern& pattern,
                                              const std::optional<core::TPatternProblem>& problem) {
    const auto named = [&](core::TPatternField field) {
        return problem && problem->Field == field;
    };
    MarkField(Edit1, named(core::TPatternField::Address));
    MarkField(NumEdit1, named(core::TPatternField::First) ||
                            core::NumberFieldProblem(pattern.First).has_value());
    MarkField(NumEdit2, named(core::TPatternField::Last) ||
                            core::NumberFieldProblem(pattern.Last).has_value());
    if (problem) {
        FHost.Status().ShowNote(FPatternNote, problem->Message, true);
    } else {
        FHost.Status().TakeBackNote(FPatternNote);
    }
}

void TSequentialFilesPage::Edit1Change(QObject*) {
    const core::TSequencePattern pattern = Pattern();
    const auto problem = core::NumberFieldsProblem(pattern);
    ShowPatternProblem(pattern, problem);
    // Marks and note are up to date by now; an empty address leaves the list's lines as they are.
    if (pattern.Address.empty()) return;
    ListBox1->clear();
    // Comes after the clear, so a bad number leaves an empty preview rather than lines from the
    // earlier pattern.
    if (problem) return;
    ListBox1->AddItems(core::PreviewLines(pattern));
}

void TSequentialFilesPage::Button1Click(QObject*) {
    // Checked before any question could empty the queue: a bad field builds nothing.
    const core::TSequencePattern pattern = Pattern();
    const auto problem = core::BuildProblem(pattern);
    ShowPatternProblem(pattern, problem);
    if (problem) return;
    if (ListBox1->count() == 0) {
        ShowError("No files!");
        return;
    }
    const std::string referer = S(SeriesReferer->text().trimmed());
    // Also ahead of ClearOrAppend, for the same reason as the pattern check: a refused Referer
    // must not cost the user the queue.
    if (const std::string why = core::RefererProblem(referer); !why.empty()) {
        SeriesReferer->setFocus();
        ShowError(why);
        return;
    }
    if (!FHost.ClearOrAppend()) return;
    // Must come before the URLs are made: the loop calls Pattern() again to pick up the address as
    // changed here, while `pattern` above still holds the old one.
    SetFieldText(Edit1, core::WithTrailingSlash(S(Edit1->text())));
    std::vector<core::TRunEntry> entries;
    // The loop keeps the returned list alive until it ends, so each URL can be moved out of it.
    // Every entry gets its own id and the same Referer.
    for (std::string& url : core::SequenceURLs(Pattern()))
        entries.push_back({core::NewEntryId(), std::move(url), "", referer});
    FHost.AppendEntriesToQueue(entries);
    FHost.ShowPage(0);
}

// Trims just as Button1Click does, so the mark shown during typing agrees with the check made on
// building. The note has its own handle, so taking it back leaves a pattern note alone.
void TSequentialFilesPage::CheckSeriesReferer() {
    const std::string why = core::RefererProblem(S(SeriesReferer->text().trimmed()));
    MarkField(SeriesReferer, !why.empty());
    if (why.empty()) {
        FHost.Status().TakeBackNote(FRefererNote);
    } else {
        FHost.Status().ShowNote(FRefererNote, why, true);
    }
}

// Applies single steps from core until one returns nullopt, each through SetFieldText, so the
// preview follows every step. The step functions must come to an end: one that kept returning the
// same text would loop here for good.
void TSequentialFilesPage::NormaliseNumberField(QLineEdit* field, bool pad) {
    for (;;) {
        // The option and the digit count are read again for every character.
        const std::string text = S(field->text());
        const bool zeros = CheckBox1->isChecked();
        const int digits = SpinEdit1->value();
        const auto next =
            pad ? core::PadStep(text, zeros, digits) : core::TrimStep(text, zeros, digits);
        if (!next) return;
        SetFieldText(field, *next);
    }
}

void TSequentialFilesPage::SpinEdit1Change(QObject*) {
    // An empty box means a digit count is still being typed, so the number fields wait. This also
    // holds when the call comes from the check box or from leaving a field.
    if (SpinEdit1->cleanText().isEmpty()) return;
    for (QLineEdit* field : {NumEdit1, NumEdit2}) {
        // Padding and trimming then have a number to work on.
        if (field->text().isEmpty()) SetFieldText(field, "0");
    }
    NormaliseNumberField(NumEdit1, true);
    NormaliseNumberField(NumEdit2, true);
    NormaliseNumberField(NumEdit1, false);
    NormaliseNumberField(NumEdit2, false);
}

// Runs for both directions of the toggle, so the number fields are brought in line when the option
// goes off as well as on.
void TSequentialFilesPage::CheckBox1Click(QObject* Sender) {
    SpinEdit1->setEnabled(CheckBox1->isChecked());
    SpinEdit1Change(Sender);
}

void TSequentialFilesPage::StepNumberField(QLineEdit* field, int key) {
    if (key != 38 && key != 40) return;
    // A field that is no number is marked already; there is nothing to step from.
    if (core::NumberFieldProblem(S(field->text()))) return;
    const int64_t number = platform::StrToInt(S(field->text()));
    // The result is written without leading zeros: from "00010", key 38 gives "11" and key 40
    // gives "9". Padding comes back with the next SpinEdit1Change, for instance when the field
    // loses the focus. No lower bound is kept here; "0" steps down to "-1", and the rebuild in
    // SetFieldText checks the new text.
    SetFieldText(field, platform::IntToStr(key == 38 ? number + 1 : number - 1));
}

void TSequentialFilesPage::NumEdit1KeyDown(QObject*, int Key) {
    StepNumberField(NumEdit1, Key);
}

void TSequentialFilesPage::NumEdit2KeyDown(QObject*, int Key) {
    StepNumberField(NumEdit2, Key);
}

bool TSequentialFilesPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != NumEdit1 && watched != NumEdit2) return TTabSheet::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        // The platform's key codes: 38 and 40 for the arrows; letters and digits have the
        // same codes in both worlds.
        const int qtKey = static_cast<QKeyEvent*>(event)->key();
        const int key = qtKey == Qt::Key_Up     ? 38
                        : qtKey == Qt::Key_Down ? 40
                        : qtKey < 0x100         ? qtKey
                                                : 0;
        // Qt does not support exceptions thrown out of event delivery, and the rebuild behind a
        // step can raise an error, so the handler runs inside RunGuarded.
        RunGuarded([&] {
            if (watched == NumEdit1) {
                NumEdit1KeyDown(watched, key);
            } else {
                NumEdit2KeyDown(watched, key);
            }
        });
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving the field for another control of the window, not the window losing
        // the focus to a message box or another program.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A popup is, for example, the field's own context menu; rewriting the text then would
        // disturb what the menu is about to act on.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            // Brings both number fields in line, whichever of them was left.
            RunGuarded([&] { SpinEdit1Change(watched); });
        }
    }
    // Reached after the handling above too, so the field can still get the key or focus event for
    // its own editing and drawing.
    return TTabSheet::eventFilter(watched, event);
}

} // namespace app
