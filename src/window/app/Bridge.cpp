#include "window/app/Bridge.h"

#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "bridge/Reopening.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/TerminationSignals.h"
#include "platform/Timer.h"
#include "traffic/TrafficLog.h"
#include "window/app/TrayPresenter.h"
#include "window/platform/AccessibleRoles.h"
#include "window/platform/CaptionLabel.h"
#include "window/platform/FontColour.h"
#include "window/platform/IndicatorPacing.h"
#include "window/platform/InputWatch.h"
#include "window/platform/MessageBox.h"
#include "window/platform/PlainToolTip.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"
#include "window/platform/WindowFrame.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QToolButton>
#include <cstdio>

TForm1* Form1 = nullptr;

namespace {
const QSize DesignClientSize(534, 259);
} // namespace

namespace {
// The tool bar's pictures before the flags, which follow in language order.
constexpr std::array<const char*, FirstFlagPicture> ToolbarPictures = {
    "client", "panel", "help",         "bridge",       "bridge-closed", "bridge-open",
    "log",    "hide",  "monitor-show", "monitor-hide", "language"};

QStringList toolbarImages()
{
    QStringList names;
    for (const char* name : ToolbarPictures)
        names.append(QLatin1String(name));
    for (const char* flag : LanguageFlagPictures)
        names.append(QLatin1String(flag));
    return names;
}

QFont tahoma(int pixelHeight)
{
    // Where Tahoma is missing, a face of its width keeps the captions inside their controls.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

QLabel* picture(QWidget* parent, const QString& name, QRect geometry, const QString& hint)
{
    auto* image = new QLabel(parent);
    image->setGeometry(geometry);
    image->setPixmap(ResourcePixmap(name, geometry.size()));
    image->setToolTip(hint);
    return image;
}

QFrame* skyBlueBar(QWidget* parent, QRect geometry)
{
    auto* shape = new QFrame(parent);
    shape->setGeometry(geometry);
    shape->setAutoFillBackground(true);
    QPalette palette = shape->palette();
    palette.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0));
    shape->setPalette(palette);
    return shape;
}
} // namespace

TForm1::TForm1()
    : ImageList1(QSize(32, 32), toolbarImages())
    , ImageList2(QSize(16, 16), {"clear"})
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QLatin1String(ProgramCaption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(tahoma(11));
    resize(DesignClientSize);
    m_frame = new WindowFrame(this, DesignClientSize);
    setMouseTracking(true);
    InstallAccessibleRoles();

    buildControls();
    // Only the free client area is the window's own: a press or double click on a control, or
    // on a container's empty part, must neither stop the hide countdown nor hide the window.
    for (auto* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        control->setAttribute(Qt::WA_NoMousePropagation);
    buildTimers();

    setWindowIcon(QIcon(QStringLiteral(":/images/corvantis.svg")));
    buildTray();
    AddTrayIcon();
    TrafficMemo->Clear();
    ProgressBar1->setEnabled(false);
    ProgressBar2->setVisible(false);
    EDTCPDir->clear();
    EDTCPDir->setEditText(QString());
    ImageLogOn->setVisible(false);
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::buildControls()
{
    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setGeometry(0, 0, 534, 50);
    ToolBar1->setAccessibleName(QStringLiteral("Main toolbar"));

    auto toolButton = [this](const char* name, int x, int image, const QString& hint) {
        auto* button = new ToolButton(ImageList1, ToolBar1);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(x, 2, 40, 40);
        button->setAutoRaise(true);
        // Reached with Tab, after the fields, but never focused by a press: a stray Space after
        // a click must not open the bridge, and the first field is where typing starts.
        button->setFocusPolicy(Qt::TabFocus);
        button->setImageIndex(image);
        button->setToolTip(hint);
        return button;
    };
    Conecta = toolButton("Conecta", 0, BridgeClosedPicture,
                         QStringLiteral("Bridge Data Connection (Open/Close)"));
    Log = toolButton("Log", 40, LogPicture, QStringLiteral("Log recording (Start/Stop)"));
    BHide = toolButton("BHide", 80, HidePicture, QStringLiteral("Hide program window"));
    Ayuda = toolButton("Ayuda", 120, HelpPicture, QStringLiteral("Help"));
    ToolButton5 = new QWidget(ToolBar1);
    ToolButton5->setObjectName(QStringLiteral("ToolButton5"));
    ToolButton5->setGeometry(160, 2, 25, 40);
    BTLanguage =
        toolButton("BTLanguage", 185, FirstFlagPicture, QStringLiteral("Language Selection"));

    auto* digitsOnly =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    auto label = [](QWidget* parent, const char* name, QRect geometry, const QString& caption) {
        auto* label = new CaptionLabel(caption, geometry, parent);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    auto portEdit = [&](QWidget* parent, const char* name, QRect geometry) {
        auto* edit = new QLineEdit(QString::number(DefaultPort), parent);
        edit->setObjectName(QLatin1String(name));
        edit->setGeometry(geometry);
        edit->setValidator(digitsOnly);
        SetFontColour(edit, Qt::blue);
        return edit;
    };

    ServerSide = new QGroupBox(QStringLiteral("Local Server"), this);
    ServerSide->setObjectName(QStringLiteral("ServerSide"));
    ServerSide->setGeometry(8, 56, 169, 65);
    ServerSide->setFont(tahoma(13));
    ServerPortLabel =
        label(ServerSide, "ServerPortLabel", {32, 24, 70, 16}, QStringLiteral("Server Port:"));
    ServerPortTCP = portEdit(ServerSide, "ServerPortTCP", {108, 21, 54, 24});

    GroupBox1 = new QGroupBox(QStringLiteral("Remote Server"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(183, 56, 346, 65);
    GroupBox1->setFont(tahoma(13));
    RemoteIPLabel = label(GroupBox1, "RemoteIPLabel", {33, 24, 16, 16}, QStringLiteral("IP:"));
    EDTCPDir = new QComboBox(GroupBox1);
    EDTCPDir->setObjectName(QStringLiteral("EDTCPDir"));
    EDTCPDir->setGeometry(55, 21, 162, 24);
    EDTCPDir->setEditable(true);
    EDTCPDir->setInsertPolicy(QComboBox::NoInsert);
    EDTCPDir->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    EDTCPDir->completer()->setCompletionMode(QCompleter::InlineCompletion);
    SetFontColour(EDTCPDir, Qt::blue);
    // The combo box takes the focus and hands keys to its line edit by a direct call, so the
    // key and focus events are only seen on the combo box itself.
    EDTCPDir->installEventFilter(this);
    RemotePortLabel =
        label(GroupBox1, "RemotePortLabel", {239, 24, 28, 16}, QStringLiteral("Port:"));
    RemotePort = portEdit(GroupBox1, "RemotePort", {273, 21, 54, 24});

    Image1 =
        picture(this, QStringLiteral("client"), {8, 142, 32, 32}, QStringLiteral("Local Client"));
    Image1->setObjectName(QStringLiteral("Image1"));
    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(46, 147, 108, 17);
    Image3 = picture(this, QStringLiteral("bridge"), {160, 137, 32, 37},
                     QStringLiteral("Bridge (this program)"));
    Image3->setObjectName(QStringLiteral("Image3"));
    ImageLogOn = picture(this, QStringLiteral("log-on"), {198, 137, 32, 37},
                         QStringLiteral("Log (now recording)"));
    ImageLogOn->setObjectName(QStringLiteral("ImageLogOn"));
    ProgressBar2 = new TProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setGeometry(198, 147, 251, 17);
    Image2 = picture(this, QStringLiteral("panel-strip"), {455, 147, 74, 16},
                     QStringLiteral("Remote Server (Tavrix Alarm Pannel)"));
    Image2->setObjectName(QStringLiteral("Image2"));

    Shape1 = skyBlueBar(this, {8, 199, 273, 5});
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape2 = skyBlueBar(this, {479, 199, 50, 5});
    Shape2->setObjectName(QStringLiteral("Shape2"));

    ClearLog = new ImageButton(ImageList2, this);
    ClearLog->setObjectName(QStringLiteral("ClearLog"));
    ClearLog->setGeometry(287, 187, 91, 25);
    ClearLog->setCaption(QStringLiteral("Clear Log"));
    ClearLog->setToolTip(QStringLiteral("Clear the Log Window"));
    ClearLog->setImageIndex(0);
    ClearLog->setIconSize(QSize(16, 16));
    VentanaLog = new ImageButton(ImageList1, this);
    VentanaLog->setObjectName(QStringLiteral("VentanaLog"));
    VentanaLog->setGeometry(384, 187, 89, 25);
    VentanaLog->setCaption(QStringLiteral("Show Log"));
    VentanaLog->setToolTip(QStringLiteral("Log Window (Open/Close)"));
    VentanaLog->setIconSize(QSize(16, 16));
    VentanaLog->setImageIndex(MonitorShowPicture);

    TrafficMemo = new TrafficMonitor(this);
    TrafficMemo->setObjectName(QStringLiteral("TrafficMemo"));
    TrafficMemo->setGeometry(8, 218, 521, 20);
    TrafficMemo->setVisible(false);
    TrafficMemo->setAccessibleName(QStringLiteral("Traffic monitor"));

    SB = new StatusBar(StatusPanelCount, this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setGeometry(0, 240, 534, 19);

    ServerPortLabel->setBuddy(ServerPortTCP);
    RemoteIPLabel->setBuddy(EDTCPDir);
    RemotePortLabel->setBuddy(RemotePort);
    const std::array<QWidget*, 10> tabOrder = {ServerPortTCP, EDTCPDir,  RemotePort, ClearLog,
                                               VentanaLog,    Conecta,   Log,        BHide,
                                               Ayuda,         BTLanguage};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The user's press has the last word over a pending reopening.
    connect(Conecta, &QToolButton::clicked, this, [this] {
        m_bridge->reopening().cancel();
        ConectaClick();
    });
    connect(Log, &QToolButton::clicked, this, &TForm1::LogClick);
    connect(BHide, &QToolButton::clicked, this, &TForm1::BHideClick);
    connect(Ayuda, &QToolButton::clicked, this, &TForm1::AyudaClick);
    connect(BTLanguage, &QToolButton::clicked, this, &TForm1::BTLanguageClick);
    connect(ServerPortTCP, &QLineEdit::textChanged, this, &TForm1::ServerPortTCPChange);
    connect(EDTCPDir, &QComboBox::editTextChanged, this, &TForm1::EDTCPDirChange);
    connect(RemotePort, &QLineEdit::textChanged, this, &TForm1::RemotePortChange);
    connect(ClearLog, &QPushButton::clicked, this, &TForm1::ClearLogClick);
    connect(VentanaLog, &QPushButton::clicked, this, &TForm1::VentanaLogClick);
    bindShortcuts();
    describeControls();
}

// Each key works its button as a press would, so that the button shows it was pressed. The
// button holds its key itself, which tells it to screen readers too.
void TForm1::bindShortcuts()
{
    const auto bind = [](auto* button, const QKeySequence& keys) {
        button->setKeys(keys);
        ShowShortcutInToolTip(button, keys);
    };
    bind(Conecta, QKeySequence(Qt::CTRL | Qt::Key_B));
    bind(Log, QKeySequence(Qt::CTRL | Qt::Key_R));
    bind(BHide, QKeySequence(Qt::CTRL | Qt::Key_H));
    bind(Ayuda, QKeySequence(Qt::Key_F1));
    bind(BTLanguage, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    bind(VentanaLog, QKeySequence(Qt::CTRL | Qt::Key_L));
    // Ctrl+K itself deletes to the end of the line in a field.
    bind(ClearLog, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &TForm1::CloseCorvantis1Click);
}

void TForm1::buildTimers()
{
    auto timer = [this](int interval, void (TForm1::*handler)()) {
        auto* t = new Timer(this, interval, true);
        t->OnTimer = [this, handler] {
            (this->*handler)();
        };
        return t;
    };
    TimerHide = timer(HideCountdownMilliseconds, &TForm1::TimerHideTimer);
    new InputWatch(this, [this] { restartHideCountdown(); });
    PB1Timer = timer(20, &TForm1::PB1TimerTimer);
    PB2Timer = timer(20, &TForm1::PB2TimerTimer);
    new IndicatorPacing(ProgressBar1, PB1Timer);
    new IndicatorPacing(ProgressBar2, PB2Timer);
    TTCPServer = timer(1000, &TForm1::TTCPServerTimer);
    TTCPClient = timer(1000, &TForm1::TTCPClientTimer);
}

void TForm1::buildTray()
{
    PUInicio = new QMenu(this);
    PUInicio->setObjectName(QStringLiteral("PUInicio"));
    OpenCorvantis1 = PUInicio->addAction(QStringLiteral("Open Corvantis"));
    OpenCorvantis1->setObjectName(QStringLiteral("OpenCorvantis1"));
    CloseCorvantis1 = PUInicio->addAction(QStringLiteral("Close Corvantis"));
    CloseCorvantis1->setObjectName(QStringLiteral("CloseCorvantis1"));
    connect(OpenCorvantis1, &QAction::triggered, this, &TForm1::OpenCorvantis1Click);
    connect(CloseCorvantis1, &QAction::triggered, this, &TForm1::CloseCorvantis1Click);

    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    // A desktop's own status bar shows the menu natively only when the icon exports it.
    TrayIcon->setContextMenu(PUInicio);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TForm1::TrayIconMessage);
    m_tray = new TrayPresenter(
        TrayIcon, [this] { return m_bridge ? m_bridge->status() : BridgeStatus{}; }, this);
    connect(m_tray, &TrayPresenter::activated, this, &TForm1::TrayIconMessage);
    connect(m_tray, &TrayPresenter::iconLost, this, &TForm1::trayIconLost);
}

// The window opens the bridge again as a press of Conecta does, and tells of an outage only
// while it is out of sight.
void TForm1::buildReopening()
{
    m_bridge->setOpening([this] { ConectaClick(); });
    m_bridge->setUserAway([this] { return !isVisible() || isMinimized(); });
    const Reopening* reopening = &m_bridge->reopening();
    connect(reopening, &Reopening::linkEndedToNotify, m_tray, &TrayPresenter::notifyLinkEnded);
    connect(reopening, &Reopening::linkBackToNotify, m_tray, &TrayPresenter::notifyLinkBack);
}

void TForm1::FormCreate()
{
    TIniFile settings(AppPaths::SettingsFile());
    FillLanguageCatalogue();
    Conecta->setDown(false);
    Conecta->setImageIndex(BridgeClosedPicture);
    Log->setDown(false);
    LogRecording = false;
    CreateSockets();
    SB->setPanelWidths({70, 150, 50, 70, 150, 50});
    ProgressBar1->setVisible(false);
    ProgressBar2->setVisible(false);

    try {
        ReadSettings(settings);
    } catch (const std::exception&) {
        ShowErrorMessage(this, MessageBoxTexts[SettingsFailedMessage]);
    }

    LoadStatusTexts();
    openAtStartIfAsked();
}

void TForm1::FormDestroy()
{
    TIniFile settings(AppPaths::SettingsFile());
    RemoveTrayIcon();
    if (m_bridge)
        m_bridge->stopRecording();
    try {
        WriteSettings(settings);
    } catch (const EIniFileException& error) {
        reportSettingsNotWritten(
            SettingsWriteFailureText.arg(QDir::toNativeSeparators(error.Path()), error.Reason()));
    } catch (const std::exception& error) {
        reportSettingsNotWritten(QString::fromStdString(error.what()));
    }
}

// The program is ending: the message goes to the error output, where a service's or a
// session's log keeps it, and into a box only when the user ended the program, who is there
// to answer it. Whoever sent a termination signal would wait for a box nobody answers.
void TForm1::reportSettingsNotWritten(const QString& details)
{
    std::fprintf(stderr, "corvantis: %s\n", qPrintable(details));
    std::fflush(stderr);
    if (!TerminationRequested())
        ShowErrorMessage(this, MessageBoxTexts[SettingsFailedMessage], details);
}

QRect TForm1::normalOuterGeometry() const
{
    return m_frame->normalOuterGeometry();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    // The tool bar spans the top edge and the status bar the bottom one, as they are docked.
    ToolBar1->setGeometry(0, 0, width(), ToolBar1->height());
    SB->setGeometry(0, height() - SB->height(), width(), SB->height());
    QWidget::resizeEvent(event);
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TForm1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    FormPaint();
}

void TForm1::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    FormMouseMove();
}

void TForm1::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    FormMouseDown();
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    FormDblClick();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EDTCPDir) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                EDTCPDirKeyPress(QChar(13));
            else if (!key->text().isEmpty())
                EDTCPDirKeyPress(key->text().at(0));
        } else if (event->type() == QEvent::FocusOut) {
            // Opening the drop-down list or switching to another program's window does not
            // leave the box.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                EDTCPDirExit();
        }
    }
    return QWidget::eventFilter(watched, event);
}
