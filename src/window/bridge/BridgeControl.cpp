// Opening and closing the bridge and the connection state the user sees of it. The bridge's
// rules are the controller's; Conecta shows picture 5 exactly while it is open, and everything
// but the user's press of Conecta (and a reopening the settings ask for) only ever closes it.

#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "window/app/Bridge.h"
#include "window/app/TrayPresenter.h"
#include "window/platform/MessageBox.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QLineEdit>

namespace {
// Milliseconds that a transient text stays in panel 4 before TTCPClientTimer puts
// RemoteStatusTexts[1] there. A socket error doubles the wait to 2000 for one firing.
constexpr int RevertInterval = 1000;
constexpr int ErrorRevertInterval = 2000;
} // namespace

void TForm1::CreateSockets()
{
    // A child too, so that its timers are found among the window's own.
    m_bridge = std::make_unique<BridgeController>(BridgeSession::Threading::ownThread,
                                                  TrafficMemo->lineBuffer(), this);
    m_bridge->setLocalPort(DefaultPort);
    wireBridge();
}

void TForm1::wireBridge()
{
    BridgeController* bridge = m_bridge.get();
    connect(bridge, &BridgeController::bridgeClosed, this, &TForm1::showBridgeClosed);
    connect(bridge, &BridgeController::openingFailed, this, &TForm1::showOpeningFailed);
    connect(bridge, &BridgeController::clientAccepted, this, &TForm1::LocalClientAccepted);
    connect(bridge, &BridgeController::clientConnected, this, &TForm1::LocalClientConnected);
    connect(bridge, &BridgeController::clientDisconnected, this, &TForm1::LocalClientDisconnected);
    connect(bridge, &BridgeController::panelLinkStarting, this, &TForm1::RemoteLookup);
    connect(bridge, &BridgeController::panelLinkUp, this, &TForm1::RemoteConnected);
    connect(bridge, &BridgeController::panelLinkEnded, this, &TForm1::RemoteDisconnected);
    connect(bridge, &BridgeController::bridgeFailed, this, &TForm1::BridgeSocketError);
    connect(bridge, &BridgeController::relayed, this,
            [this](BridgeController::Direction direction, qsizetype size) {
                if (direction == BridgeController::Direction::upstream)
                    LocalDataArrived(size);
                else
                    RemoteDataArrived(size);
            });
    connect(bridge, &BridgeController::recordingStopped, this, &TForm1::stopRecordingAfterFailure);
    buildReopening();
}

void TForm1::hideActivityIndicators()
{
    ProgressBar1->setVisible(false);
    ProgressBar2->setVisible(false);
}

void TForm1::resetActivityIndicators()
{
    ProgressBar1->setPosition(ProgressBar1->Min());
    ProgressBar2->setPosition(ProgressBar2->Min());
}

void TForm1::showBridgeClosed()
{
    Conecta->setImageIndex(BridgeClosedPicture);
    Conecta->setDown(false);
    hideActivityIndicators();
    resetActivityIndicators();
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalClosedText]);
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteNotConnectedText]);
    SB->setPanelText(RemoteAddressPanel, QString());
    m_tray->bridgeStateChanged();
}

void TForm1::showOpeningFailed(const BridgeController::OpenFailure& failure)
{
    if (failure.step == BridgeController::OpenFailure::Step::listen)
        ShowErrorMessage(this, MessageBoxTexts[ListenFailedMessage], failure.details);
    else
        ShowErrorMessage(this, MessageBoxTexts[ConnectFailedMessage]);
}

void TForm1::ConectaClick()
{
    if (m_bridge->isOpen()) {
        m_bridge->close();
        return;
    }

    // A revert armed by an earlier failure must not overwrite the state of this new opening.
    TTCPServer->setEnabled(false);
    TTCPClient->setEnabled(false);
    TTCPClient->setInterval(RevertInterval);

    Conecta->setImageIndex(BridgeOpenPicture);
    Conecta->setDown(true);
    hideActivityIndicators();
    resetActivityIndicators();

    reportUnusableBridgeSettings();
    // The edits are checked as they stand now; the connection uses the endpoint last stored.
    // An opening the check refuses starts no panel link, whose reports would overwrite what
    // the check shows; one that never had an endpoint fails inside the call and is shown so.
    const bool endpointValid =
        IsDottedQuad(EDTCPDir->currentText()) && PortNumber(RemotePort->text()) != 0;
    if (!m_bridge->open(endpointValid || m_bridge->panelEndpointEmpty()))
        return;
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalListeningText]);
    m_tray->bridgeStateChanged();

    if (endpointValid) {
        SB->setPanelText(RemoteAddressPanel, EDTCPDir->currentText());
        return;
    }
    m_bridge->close();
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteEndpointInvalidText]);
}

void TForm1::LocalClientConnected()
{
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalClientChangedText]);
    ProgressBar1->setVisible(true);
    m_tray->bridgeStateChanged();
}

void TForm1::LocalClientAccepted(const QString& address)
{
    SB->setPanelText(ClientAddressPanel, address);
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalClientChangedText]);
    ProgressBar1->setVisible(true);
}

void TForm1::LocalClientDisconnected()
{
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalClientChangedText]);
    ProgressBar1->setVisible(false);
    ProgressBar1->setPosition(0);
    Conecta->setDown(false);
    TTCPServer->setEnabled(true);
    m_tray->bridgeStateChanged();
}

void TForm1::RemoteConnected()
{
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteConnectedText]);
    ProgressBar2->setVisible(true);
    m_tray->bridgeStateChanged();
}

void TForm1::RemoteLookup()
{
    SB->setPanelText(ClientAddressPanel, QString());
    Conecta->setDown(false);
}

// The bridge has closed already.
void TForm1::RemoteDisconnected()
{
    ProgressBar2->setVisible(false);
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteDisconnectedText]);
    TTCPClient->setEnabled(true);
}

// The bridge has closed already, and the error code is cleared: the error never escapes as an
// exception.
void TForm1::BridgeSocketError(BridgeController::Side, TErrorEvent, int)
{
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteErrorText]);
    TTCPClient->setInterval(ErrorRevertInterval);
    TTCPClient->setEnabled(true);
}

void TForm1::TTCPServerTimer()
{
    const bool listening = m_bridge->isOpen() && m_bridge->session().listening();
    SB->setPanelText(LocalStatePanel,
                     LocalStatusTexts[listening ? LocalListeningText : LocalClosedText]);
    TTCPServer->setEnabled(false);
}

void TForm1::TTCPClientTimer()
{
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteNotConnectedText]);
    TTCPClient->setEnabled(false);
    TTCPClient->setInterval(RevertInterval);
}

void TForm1::PB1TimerTimer()
{
    stepActivityIndicator(ProgressBar1);
}

void TForm1::PB2TimerTimer()
{
    stepActivityIndicator(ProgressBar2);
}

// Starts over at Min in the same tick that reaches Max, so the bar keeps moving as a sign of life
// and does not measure an amount.
void TForm1::stepActivityIndicator(TProgressBar* bar)
{
    bar->StepIt();
    if (bar->Position() == bar->Max())
        bar->setPosition(bar->Min());
}
