#pragma once

// The main window: one class, as its handlers share its controls. The handlers are defined
// in the folder of their subsystem (bridge/, traffic/, lang/, settings/, app/).

#include "bridge/BridgeController.h"
#include "platform/Sockets.h"
#include "window/platform/CaptionLabel.h"
#include "window/platform/ImageList.h"

#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QWidget;
class StatusBar;
class TIniFile;
class Timer;
class TrafficMonitor;
class TrayPresenter;
class WindowFrame;
class TProgressBar;
struct BridgeSettings;
struct LogFailure;

// The panels of the status bar SB, left to right, named for what each shows.
enum StatusPanel : int {
    // The address of the last accepted local client.
    ClientAddressPanel,
    LocalStatePanel,
    // "RX:" and the size of the last block from a local client.
    LocalBlockPanel,
    // The remote address while the bridge is open.
    RemoteAddressPanel,
    RemoteStatePanel,
    // "RX:" and the size of the last block from the remote side.
    RemoteBlockPanel,
    StatusPanelCount
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    // ---- lifecycle
    void FormCreate();
    void FormDestroy();
    // The outer rectangle of the window in its normal state, which a maximized window
    // returns to: what the settings file keeps.
    QRect normalOuterGeometry() const;

    // ---- shared state
    bool LogRecording = false;
    bool MonitorShown = false;
    // The bridge's rules, the local server and the panel link, with the relay between them
    // (CreateSockets).
    BridgeController& bridge() const { return *m_bridge; }
    BridgeSession& session() const { return m_bridge->session(); }

    // ---- images
    ImageList ImageList1;
    ImageList ImageList2;

    // ---- controls
    QWidget* ToolBar1;
    ToolButton* Conecta;
    ToolButton* Log;
    ToolButton* BHide;
    ToolButton* Ayuda;
    QWidget* ToolButton5;
    ToolButton* BTLanguage;
    QGroupBox* ServerSide;
    CaptionLabel* ServerPortLabel;
    QLineEdit* ServerPortTCP;
    QGroupBox* GroupBox1;
    CaptionLabel* RemoteIPLabel;
    QComboBox* EDTCPDir;
    CaptionLabel* RemotePortLabel;
    QLineEdit* RemotePort;
    QLabel* Image1;
    TProgressBar* ProgressBar1;
    QLabel* Image3;
    QLabel* ImageLogOn;
    TProgressBar* ProgressBar2;
    QLabel* Image2;
    QFrame* Shape1;
    QFrame* Shape2;
    ImageButton* ClearLog;
    ImageButton* VentanaLog;
    TrafficMonitor* TrafficMemo;
    StatusBar* SB;

    // ---- timers
    Timer* TimerHide;
    Timer* PB1Timer;
    Timer* PB2Timer;
    Timer* TTCPServer;
    Timer* TTCPClient;

    // ---- tray icon and its menu
    QSystemTrayIcon* TrayIcon;
    QMenu* PUInicio;
    QAction* OpenCorvantis1;
    QAction* CloseCorvantis1;

    // ---- tray icon and hiding
    void AddTrayIcon();
    void RemoveTrayIcon();
    void TrayIconMessage(QSystemTrayIcon::ActivationReason reason);
    void BHideClick();
    void FormDblClick();
    void TimerHideTimer();
    void FormMouseMove();
    void FormMouseDown();
    void FormShow();
    void FormPaint();
    void OpenCorvantis1Click();
    void CloseCorvantis1Click();

    // ---- settings
    void ReadSettings(TIniFile& ini);
    BridgeSettings bridgeSettings() const;
    void WriteSettings(TIniFile& ini);
    // Writes the settings file when the display has gone, where no message can tell of a
    // failure; returns whether it was written.
    bool WriteSettingsWithoutDisplay();

    // ---- endpoint entry
    void ServerPortTCPChange();
    void EDTCPDirChange();
    void RemotePortChange();
    void EDTCPDirKeyPress(QChar key);
    void EDTCPDirExit();

    // ---- bridge open/close and connection state
    void CreateSockets();
    void ConectaClick();
    // What the bridge reports comes to these handlers, on the window's thread.
    void LocalClientAccepted(const QString& address);
    void LocalClientConnected();
    void LocalClientDisconnected();
    void RemoteConnected();
    void RemoteDisconnected();
    void RemoteLookup();
    void BridgeSocketError(BridgeController::Side side, TErrorEvent ErrorEvent, int ErrorCode);
    void TTCPServerTimer();
    void TTCPClientTimer();
    void PB1TimerTimer();
    void PB2TimerTimer();

    // ---- data relay: the relay has forwarded and recorded the block; these show its size.
    void LocalDataArrived(qsizetype size);
    void RemoteDataArrived(qsizetype size);

    // ---- traffic monitor and log
    void VentanaLogClick();
    void ClearLogClick();
    void LogClick();

    // ---- languages and help
    void ApplyLanguageTexts();
    void LoadStatusTexts();
    void BTLanguageClick();
    void ComposeHelpManualFile(TIniFile& ini);
    void AyudaClick();

    // ---- running unattended
    // Keeps the window out of sight from the start: hidden behind the tray icon, or
    // minimized where no notification area shows one.
    void startHidden();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void bindShortcuts();
    // Names and describes every control to screen readers in the current language.
    void describeControls();
    void buildTimers();
    void buildTray();
    void hideMainWindow();
    void trayIconLost();
    void restartHideCountdown();
    void reportSettingsNotWritten(const QString& details);
    // bridge
    void wireBridge();
    // The close steps, as the bridge has closed.
    void showBridgeClosed();
    void showOpeningFailed(const BridgeController::OpenFailure& failure);
    void hideActivityIndicators();
    void resetActivityIndicators();
    void stepActivityIndicator(TProgressBar* bar);
    void remoteEndpointChanged();
    void rememberAddress();
    void showBlockSize(StatusPanel panel, qsizetype size);
    // Turns recording off after the log could not be created or written, and says why.
    void stopRecordingAfterFailure(const LogFailure& failure);
    // unattended running
    void buildReopening();
    void openAtStartIfAsked();
    // True when OpenAtStart cannot use the address with the stored port; says so once the
    // event loop runs.
    bool reportUnusableStartEndpoint(const QString& address);
    // Once, at the first opening.
    void reportUnusableBridgeSettings();

    bool m_bridgeSettingsReported = false;

    std::unique_ptr<BridgeController> m_bridge;

    // Features of our own, each an object of its own.
    WindowFrame* m_frame;
    TrayPresenter* m_tray;
    // Traffic mostly repeats its block sizes: the size shown in panel 2 and in panel 5 (-1:
    // none yet), so that a text is only built when it changes.
    qsizetype m_shownBlockSize[2] = {-1, -1};
};

// The one main window, from its creation by the entry routine until the process ends.
extern TForm1* Form1;
