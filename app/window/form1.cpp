// The window's life: what the constructor builds in which order, what the pages share, the
// window's own events, and the start-up values.
#include "app/window/form1.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QScreen>

#include "app/gui_thread/gui_bridge.h"
#include "app/window/anchors.h"
#include "app/window/clipboard_watch.h"
#include "app/window/form_layout.h"
#include "app/window/keyboard.h"
#include "app/window/qt_dialogs.h"
#include "core/page_scan.h"
#include "platform/sysutils.h"

// Builds the main window, connects its controls to their handlers and fills in the start-up
// values. The constructor's order matters: the pages come first, then the passes over all
// controls, the transfer clients and the connections, and last FormCreate, whose field changes
// thus already reach the handlers. Signals connected through Bind run inside app::RunGuarded,
// while watched events go through eventFilter, which either consumes them or passes them on.
TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    app::InstallGuiBridge();
    app::UseQtDialogs(this);

    CreateFrame();
    FQueue = new app::TDownloadQueuePage(*this, PageControl1);
    FScanner = new app::TPageScannerPage(*this, PageControl1);
    FSequential = new app::TSequentialFilesPage(*this, PageControl1);
    FConfiguration = new app::TConfigurationPage(*this, PageControl1);
    FStatus = new app::TStatusArea(this, *this);
    app::SetTabOrder(
        {PageControl1, FStatus->ProgressBar1, FStatus->BitBtn1, FStatus->ProgressBar2});
    setAcceptDrops(true);
    AnchorControls();
    for (QWidget* page : std::initializer_list<QWidget*>{FQueue, FScanner, FSequential,
                                                         FConfiguration, FConfiguration->Sites})
        app::OrderTabsByLayout(page);
    app::NameForScreenReaders({{PageControl1, "Pages"}});

    FRun = std::make_unique<app::TDownloadRun>(this, *this, *FQueue, *FConfiguration);
    CreateSession();
    connect(FStatus->BitBtn1, &QPushButton::clicked, FScanner,
            [this] { FScanner->AbortPressed(); });
    installEventFilter(this); // the close question
    PageControl1->setCurrentIndex(0);
    app::RunGuarded([this] { FormCreate(this); });
}

// The slots close first, while the controls and members still exist. Form1 is cleared only if it
// still points here, since a window built later has put its own address there.
TForm1::~TForm1() {
    CloseTransferSlots();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateFrame() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillbatch"));
    // The form's size at the first start and at the least; larger, the lists and fields grow
    // (AnchorControls).
    setWindowFlags(Qt::Window);
    resize(app::FormWidth, app::FormHeight);
    setMinimumSize(app::FormWidth, app::FormHeight);
    setFont(app::WindowFont());
    // The pages end 17 pixels higher than first drawn: the status line below the progress
    // lines takes the window's bottom edge.
    PageControl1 =
        app::Place(new QTabWidget(this), "PageControl1", 8, 2, 433, app::PageControlBottom - 2);
}

void TForm1::AnchorControls() {
    using app::akBottom;
    using app::akLeft;
    auto* anchors = new app::TAnchors(this);
    anchors->Anchor(PageControl1, akLeft | app::akTop | app::akRight | akBottom);
    // Below the pages every control keeps to the bottom edge, however many there are.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != PageControl1 && !control->isWindow())
            anchors->Anchor(control, akLeft | akBottom);
    }
    FStatus->Anchor(*anchors);
    FQueue->Anchor(*anchors);
    FScanner->Anchor(*anchors);
    FSequential->Anchor(*anchors);
    FConfiguration->Anchor(*anchors);
}

void TForm1::CreateSession() {
    FSession =
        std::make_unique<core::TRunSession>(FConfiguration->RunSettings(), &app::RunOnGuiThread);
    FRun->Watch(*FSession);
}

void TForm1::CloseTransferSlots() {
    if (!FSession) return;
    // Running transfers are stopped and tell nothing here any more; their partial files stay.
    // The slots' threads still hold their clients, so nothing waits for them.
    FSession->Close();
    FSession.reset();
    FRun->SessionClosed();
}

void TForm1::WatchClipboard() {
    if (!FClipboardWatch)
        FClipboardWatch = new app::TClipboardWatch(*this, *FQueue, *FConfiguration);
}

std::vector<QPushButton*> TForm1::ActionButtons() const {
    return {FSequential->Button1, FScanner->Button2, FQueue->Button3, FScanner->Button6,
            FScanner->Button9,    FQueue->Button4,   FQueue->Button5};
}

// Abort goes with the lock: it can stop something exactly while the action buttons wait for
// it, and the address field's button waits with them.
void TForm1::DisableButtons() {
    for (QPushButton* button : ActionButtons()) button->setEnabled(false);
    FQueue->AddButton->setEnabled(false);
    FStatus->BitBtn1->setEnabled(true);
}

void TForm1::EnableButtons() {
    FStatus->EmptyBars();
    for (QPushButton* button : ActionButtons()) button->setEnabled(true);
    FQueue->AddButton->setEnabled(true);
    FStatus->BitBtn1->setEnabled(false);
}

void TForm1::ShowPage(int index) {
    PageControl1->setCurrentIndex(index);
}

void TForm1::ShowAdvancedControls(bool advanced) {
    FScanner->ShowAdvanced(advanced);
    FConfiguration->ShowAdvanced(advanced);
}

int TForm1::QueueCount() const {
    return FQueue->ListBox3->count();
}

bool TForm1::ClearOrAppend() {
    return FQueue->ClearOrAppend();
}

void TForm1::AppendToQueue(const std::vector<std::string>& addresses) {
    FQueue->ListBox3->AddItems(addresses);
}

void TForm1::AppendEntriesToQueue(const std::vector<core::TRunEntry>& entries) {
    FQueue->ListBox3->AddEntries(entries);
}

std::string TForm1::Destination() const {
    return app::S(FConfiguration->DestinationFolder->text());
}

void TForm1::FormCreate(QObject*) {
    FConfiguration->DestinationFolder->setText(app::Q(platform::GetCurrentDir()));
    app::TMemo* address = FScanner->PageAddress;
    address->setPlainText(app::Q(core::FirstLine(app::S(address->toPlainText()))));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // Every field holds a usable sample: the preview shows what Build would queue from the
    // start, and Build works straight away.
    FSequential->Edit1Change(FSequential->Edit1);
}

void TForm1::closeEvent(QCloseEvent* event) {
    FScanner->WindowClosing();
    // What was typed is kept with the queue, also the end of a long series still being added.
    app::RunGuarded([&] { FQueue->FinishFeed(); });
    QWidget::closeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FStatus->FitLines();
    FScanner->PlacePageError();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Close) {
        bool allowed = true;
        app::RunGuarded([&] { allowed = FRun->CloseAllowed(); });
        if (!allowed) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    bool added = false;
    app::RunGuarded([&] { added = FQueue->AddFromMime(*event->mimeData()); });
    if (added) {
        event->acceptProposedAction();
        ShowPage(0);
    }
}
