// The "Sequential Files" page: a queue from a numbered file-name pattern.
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/form1.h"
#include "core/sequence.h"
#include "platform/sysutils.h"

namespace {

core::TSequencePattern PatternOf(const TForm1& form) {
    core::TSequencePattern pattern;
    pattern.Address = app::S(form.Edit1->text());
    pattern.FileName = app::S(form.Edit2->text());
    pattern.First = app::S(form.NumEdit1->text());
    pattern.Last = app::S(form.NumEdit2->text());
    pattern.Extension = app::S(form.Edit3->text());
    pattern.LeadingZeros = form.CheckBox1->isChecked();
    pattern.DigitCount = form.SpinEdit1->value();
    return pattern;
}

} // namespace

// A change the program makes to a field rebuilds the preview just as typing does, and an
// error from that rebuild ends the handler that made the change.
void TForm1::SetFieldText(QLineEdit* field, const std::string& text) {
    const QString value = app::Q(text);
    if (field->text() == value) return;
    {
        const QSignalBlocker quiet(field);
        field->setText(value);
    }
    Edit1Change(field);
}

void TForm1::ShowPatternProblem(const core::TSequencePattern& pattern,
                                const std::optional<core::TPatternProblem>& problem) {
    const auto named = [&](core::TPatternField field) {
        return problem && problem->Field == field;
    };
    app::MarkField(Edit1, named(core::TPatternField::Address));
    app::MarkField(NumEdit1, named(core::TPatternField::First) ||
                                 core::NumberFieldProblem(pattern.First).has_value());
    app::MarkField(NumEdit2, named(core::TPatternField::Last) ||
                                 core::NumberFieldProblem(pattern.Last).has_value());
    if (problem) {
        Status().ShowNote(FPatternNote, problem->Message, true);
    } else {
        Status().TakeBackNote(FPatternNote);
    }
}

void TForm1::Edit1Change(QObject*) {
    const core::TSequencePattern pattern = PatternOf(*this);
    const auto problem = core::NumberFieldsProblem(pattern);
    ShowPatternProblem(pattern, problem);
    if (pattern.Address.empty()) return;
    ListBox1->clear();
    if (problem) return;
    ListBox1->AddItems(core::PreviewLines(pattern));
}

void TForm1::Button1Click(QObject*) {
    // Checked before any question could empty the queue: a bad field builds nothing.
    const core::TSequencePattern pattern = PatternOf(*this);
    const auto problem = core::BuildProblem(pattern);
    ShowPatternProblem(pattern, problem);
    if (problem) return;
    if (ListBox1->count() == 0) {
        app::ShowError("No files!");
        return;
    }
    if (!ClearOrAppend()) return;
    SetFieldText(Edit1, core::WithTrailingSlash(app::S(Edit1->text())));
    ListBox3->AddItems(core::SequenceURLs(PatternOf(*this)));
    ShowPage(0);
}

void TForm1::NormaliseNumberField(QLineEdit* field, bool pad) {
    for (;;) {
        // The option and the digit count are read again for every character.
        const std::string text = app::S(field->text());
        const bool zeros = CheckBox1->isChecked();
        const int digits = SpinEdit1->value();
        const auto next =
            pad ? core::PadStep(text, zeros, digits) : core::TrimStep(text, zeros, digits);
        if (!next) return;
        SetFieldText(field, *next);
    }
}

void TForm1::SpinEdit1Change(QObject*) {
    if (SpinEdit1->cleanText().isEmpty()) return;
    for (QLineEdit* field : {NumEdit1, NumEdit2}) {
        if (field->text().isEmpty()) SetFieldText(field, "0");
    }
    NormaliseNumberField(NumEdit1, true);
    NormaliseNumberField(NumEdit2, true);
    NormaliseNumberField(NumEdit1, false);
    NormaliseNumberField(NumEdit2, false);
}

void TForm1::CheckBox1Click(QObject* Sender) {
    SpinEdit1->setEnabled(CheckBox1->isChecked());
    SpinEdit1Change(Sender);
}

void TForm1::StepNumberField(QLineEdit* field, int key) {
    if (key != 38 && key != 40) return;
    // A field that is no number is marked already; there is nothing to step from.
    if (core::NumberFieldProblem(app::S(field->text()))) return;
    const int64_t number = platform::StrToInt(app::S(field->text()));
    SetFieldText(field, platform::IntToStr(key == 38 ? number + 1 : number - 1));
}

void TForm1::NumEdit1KeyDown(QObject*, int Key) {
    StepNumberField(NumEdit1, Key);
}

void TForm1::NumEdit2KeyDown(QObject*, int Key) {
    StepNumberField(NumEdit2, Key);
}

// The number fields step with the arrow keys and are brought in line when left.
void TForm1::NumberFieldEvent(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // The platform's key codes: 38 and 40 for the arrows; letters and digits have the
        // same codes in both worlds.
        const int qtKey = static_cast<QKeyEvent*>(event)->key();
        const int key = qtKey == Qt::Key_Up     ? 38
                        : qtKey == Qt::Key_Down ? 40
                        : qtKey < 0x100         ? qtKey
                                                : 0;
        app::RunGuarded([&] {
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
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            app::RunGuarded([&] { SpinEdit1Change(watched); });
        }
    }
}
