// The window's life: what the constructor builds in which order, the handlers bound to their
// controls, the events the window watches for its controls, and the start-up values.
#include "app/window/form1.h"
#include "app/window/qt_dialogs.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/gui_thread/dialogs.h"
#include "app/gui_thread/gui_bridge.h"
#include "app/window/handlers.h"
#include "app/window/keyboard.h"
#include "app/window/notifications.h"
#include "core/page_scan.h"
#include "platform/sysutils.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    app::InstallGuiBridge();
    app::UseQtDialogs(this);

    CreateFrame();
    CreatePageDownloadQueue();
    FScanner = new app::TPageScannerPage(*this, PageControl1);
    FSequential = new app::TSequentialFilesPage(*this, PageControl1);
    FConfiguration = new app::TConfigurationPage(*this, PageControl1);
    FStatus = new app::TStatusArea(this, *this);
    app::SetTabOrder(
        {PageControl1, FStatus->ProgressBar1, FStatus->BitBtn1, FStatus->ProgressBar2});
    CreateQueueEditing();
    AnchorControls();
    OrderTabsByLayout();
    NameControls();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(400);
    CreateSession();

    ConnectHandlers();
    FRunNotifier = new app::TRunNotifier(this);
    PageControl1->setCurrentIndex(0);
    app::RunGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    CloseTransferSlots();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::ConnectHandlers() {
    app::Bind(this, Button3, &QPushButton::clicked, &TForm1::DownloadClick);
    app::Bind(this, Button4, &QPushButton::clicked, &TForm1::Button4Click);
    app::Bind(this, Button5, &QPushButton::clicked, &TForm1::Button5Click);
    app::Bind(this, Button7, &QPushButton::clicked, &TForm1::Button7Click);
    app::Bind(this, AddButton, &QPushButton::clicked, &TForm1::AddButtonClick);
    app::Bind(this, Status().BitBtn1, &QPushButton::clicked, &TForm1::BitBtn1Click);
    app::Bind(this, Timer1, &QTimer::timeout, &TForm1::Timer1Timer);

    connect(Status().BitBtn1, &QPushButton::clicked, FScanner,
            [this] { FScanner->AbortPressed(); });

    installEventFilter(this); // the close question
}

void TForm1::closeEvent(QCloseEvent* event) {
    FScanner->WindowClosing();
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Close) {
        bool allowed = true;
        app::RunGuarded([&] { allowed = CloseAllowed(); });
        if (!allowed) {
            event->ignore();
            return true;
        }
    } else if (watched == ListBox3 && event->type() == QEvent::KeyPress) {
        bool taken = false;
        app::RunGuarded([&] { taken = QueueListKey(static_cast<QKeyEvent*>(event)); });
        if (taken) return true;
    }
    return QWidget::eventFilter(watched, event);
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
