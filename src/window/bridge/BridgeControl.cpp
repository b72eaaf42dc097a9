// Opening and closing the bridge and the connection state the user sees of it.
// The bridge is open exactly when Conecta shows picture 5; everything but the user's press
// of Conecta only ever closes it, by setting picture 5 and calling ConectaClick.

#include "app/Bridge.h"
#include "app/FixedValues.h"
#include "app/Reopening.h"
#include "app/SharedTables.h"
#include "app/TrayPresenter.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "bridge/SessionReports.h"
#include "platform/MessageBox.h"
#include "platform/ProgressBar.h"
#include "platform/SocketOs.h"
#include "platform/Sockets.h"
#include "platform/StatusBar.h"
#include "platform/Timer.h"
#include "traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace {
constexpr int RevertInterval = 1000;
constexpr int ErrorRevertInterval = 2000;
} // namespace

void TForm1::CreateSockets()
{
    m_sessionReports = std::make_unique<SessionReports>(*this);
    m_session = std::make_unique<BridgeSession>(
        *m_sessionReports, BridgeSession::Threading::ownThread, TrafficMemo->lineBuffer());
    m_session->setLocalPort(10001);
}

bool TForm1::bridgeOpen() const
{
    return Conecta->ImageIndex() == BridgeOpenPicture;
}

void TForm1::forceBridgeClosed()
{
    Conecta->setImageIndex(BridgeOpenPicture);
    ConectaClick();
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

void TForm1::deactivateSockets()
{
    if (m_reopening->keepsPort())
        m_session->holdPort();
    else
        m_session->stopListening();
    // May run RemoteDisconnected, and through it a nested close, before it returns; that
    // disconnect is the program's own doing, not the panel's.
    const QScopedValueRollback closing(m_closingRemote, true);
    m_session->disconnectPanel();
}

void TForm1::closeBridge()
{
    Conecta->setImageIndex(BridgeClosedPicture);
    Conecta->setDown(false);
    hideActivityIndicators();
    deactivateSockets();
    resetActivityIndicators();
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalClosedText]);
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteNotConnectedText]);
    SB->setPanelText(RemoteAddressPanel, QString());
    m_tray->bridgeStateChanged();
}

void TForm1::ConectaClick()
{
    if (bridgeOpen()) {
        closeBridge();
        return;
    }

    // A revert armed by an earlier failure must not overwrite the state of this new opening.
    TTCPServer->setEnabled(false);
    TTCPClient->setEnabled(false);
    TTCPClient->setInterval(RevertInterval);
    m_reopening->bridgeOpening();

    Conecta->setImageIndex(BridgeOpenPicture);
    Conecta->setDown(true);
    hideActivityIndicators();
    resetActivityIndicators();

    reportUnusableListenAddress();
    try {
        m_session->listen();
    } catch (const ESocketError& error) {
        const QString details =
            ListenFailureText.arg(m_session->listenAddress().toString(),
                                  QString::number(m_session->localPort()), error.Reason());
        m_reopening->openingFailed([this, details] {
            ShowErrorMessage(this, MessageBoxTexts[ListenFailedMessage], details);
        });
        return;
    }
    try {
        m_session->connectPanel();
    } catch (const ESocketError&) {
        m_reopening->openingFailed([this] { ShowErrorMessage(this, MessageBoxTexts[ConnectFailedMessage]); });
        return;
    }
    SB->setPanelText(LocalStatePanel, LocalStatusTexts[LocalListeningText]);
    m_tray->bridgeStateChanged();

    // The edits are checked as they stand now; the connection uses the endpoint last stored.
    if (IsDottedQuad(EDTCPDir->currentText()) && PortNumber(RemotePort->text()) != 0) {
        SB->setPanelText(RemoteAddressPanel, EDTCPDir->currentText());
        return;
    }
    closeBridge();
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
    m_reopening->linkCameUp();
    m_tray->bridgeStateChanged();
}

void TForm1::RemoteLookup()
{
    SB->setPanelText(ClientAddressPanel, QString());
    Conecta->setDown(false);
}

void TForm1::RemoteDisconnected()
{
    const bool endedByPanel = !m_closingRemote && bridgeOpen();
    // Not undone by the nested closes this one raises, which would let the port go.
    if (endedByPanel && m_reopening->follows())
        m_reopening->setKeepPort(true);
    ProgressBar2->setVisible(false);
    forceBridgeClosed();
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteDisconnectedText]);
    TTCPClient->setEnabled(true);
    if (endedByPanel)
        m_reopening->panelLinkEnded(LinkEnd::closedByPanel);
    m_reopening->setKeepPort(false);
}

// The session has cleared the error code already: the error never escapes as an exception.
void TForm1::BridgeSocketError(BridgeEvents::Side side, TErrorEvent ErrorEvent, int ErrorCode)
{
    // An empty endpoint fails its lookup at once: there was no panel link to lose.
    const bool linkFailed =
        bridgeOpen() && side == BridgeEvents::Side::remote && ErrorEvent != TErrorEvent::eeLookup;
    const LinkEnd reason =
        ErrorCode == socketos::timedOutError() ? LinkEnd::timedOut : LinkEnd::failed;
    if (linkFailed && m_reopening->follows())
        m_reopening->setKeepPort(true);
    deactivateSockets();
    forceBridgeClosed();
    SB->setPanelText(RemoteStatePanel, RemoteStatusTexts[RemoteErrorText]);
    TTCPClient->setInterval(ErrorRevertInterval);
    TTCPClient->setEnabled(true);
    if (linkFailed)
        m_reopening->panelLinkEnded(reason);
    m_reopening->setKeepPort(false);
}

void TForm1::TTCPServerTimer()
{
    const bool listening = bridgeOpen() && m_session->listening();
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

void TForm1::stepActivityIndicator(TProgressBar* bar)
{
    bar->StepIt();
    if (bar->Position() == bar->Max())
        bar->setPosition(bar->Min());
}
