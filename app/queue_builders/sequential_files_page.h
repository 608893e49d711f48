// The "Sequential Files" page: a queue from a numbered file-name pattern (an address, a file
// name, a first and a last number with optional leading zeros, and an extension), shown in a
// preview as it is typed.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <optional>
#include <string>

#include "app/window/controls.h"
#include "core/sequence.h"

namespace app {

class TAnchors;
class TPageHost;

class TSequentialFilesPage : public TTabSheet {
    Q_OBJECT
public:
    // The page is the third of `pages`.
    TSequentialFilesPage(TPageHost& host, QTabWidget* pages);
    // The address and the name widen with the window, the numbers keep to its right.
    void Anchor(TAnchors& anchors);

    void Edit1Change(QObject* Sender);
    void Button1Click(QObject* Sender);
    void CheckBox1Click(QObject* Sender);
    void SpinEdit1Change(QObject* Sender);
    void NumEdit1KeyDown(QObject* Sender, int Key);
    void NumEdit2KeyDown(QObject* Sender, int Key);

    TLabel* Label1;
    QLineEdit* Edit1; // the address
    TLabel* Label2;
    QLineEdit* Edit2; // the file name
    QLineEdit* NumEdit1;
    QLineEdit* NumEdit2;
    QLineEdit* Edit3; // the extension
    QCheckBox* CheckBox1;
    QSpinBox* SpinEdit1; // the number of digits
    TLabel* SeriesRefererLabel;
    QLineEdit* SeriesReferer; // the Referer of every entry of the series; empty: none
    TLabel* Label3;
    TListBox* ListBox1; // the preview
    QPushButton* Button1;

protected:
    // The number fields step with the arrow keys and are brought in line when left.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    core::TSequencePattern Pattern() const;
    // Marks the fields that cannot be used and tells the problem on the status line; nullopt
    // takes back what an earlier problem showed.
    void ShowPatternProblem(const core::TSequencePattern& pattern,
                            const std::optional<core::TPatternProblem>& problem);
    void SetFieldText(QLineEdit* field, const std::string& text);
    void NormaliseNumberField(QLineEdit* field, bool pad);
    void StepNumberField(QLineEdit* field, int key);

    void CheckSeriesReferer();

    TPageHost& FHost;
    std::string FRefererNote;
    std::string FPatternNote;
};

} // namespace app
