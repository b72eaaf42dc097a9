// Opening and closing the bridge and the connection state the user sees of it.
// The bridge is open exactly when Conecta shows picture 5; everything but the user's press
// of Conecta only ever closes it, by setting picture 5 and calling ConectaClick.

#include "app/Bridge.h"
#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "bridge/BridgeFlow.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "platform/MessageBox.h"
#include "platform/ProgressBar.h"
#include "platform/SocketOs.h"
#include "platform/Sockets.h"
#include "platform/StatusBar.h"
#include "platform/Timer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace {
// Milliseconds that a transient text stays in panel 4 before TTCPClientTimer puts
// RemoteStatusTexts[1] there. A socket error doubles the wait to 2000 for one firing.
constexpr int RevertInterval = 1000;
constexpr int ErrorRevertInterval = 2000;
} // namespace

// Errors of both sockets go to the same BridgeSocketError, which tells the two apart by comparing
// the socket it is given with RemoteClient's. The handlers write to the status bar and the bars,
// so those must exist before a socket is activated.
void TForm1::CreateSockets()
{
    LocalServer = new TServerSocket(this);
    LocalServer->setServerType(0);
    LocalServer->setThreadCacheSize(10);
    LocalServer->OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
        LocalDataArrived(socket);
    };
    LocalServer->OnClientError = [this](QObject*, TCustomWinSocket* socket, TErrorEvent event,
                                        int& code) {
        BridgeSocketError(socket, event, code);
    };
    LocalServer->OnClientConnect = [this](QObject*, TCustomWinSocket* socket) {
        LocalClientConnected(socket);
    };
    LocalServer->OnClientDisconnect = [this](QObject*, TCustomWinSocket* socket) {
        LocalClientDisconnected(socket);
    };
    LocalServer->OnAccept = [this](QObject*, TCustomWinSocket* socket) {
        LocalClientAccepted(socket);
    };
    // In force until ServerPortTCPChange stores another port. That handler also reads the port
    // back from here when the text in the edit is not usable.
    LocalServer->setPort(10001);

    RemoteClient = new TClientSocket(this);
    RemoteClient->OnRead = [this](QObject*, TCustomWinSocket* socket) {
        RemoteDataArrived(socket);
    };
    RemoteClient->OnError = [this](QObject*, TCustomWinSocket* socket, TErrorEvent event,
                                   int& code) {
        BridgeSocketError(socket, event, code);
    };
    RemoteClient->OnConnect = [this](QObject*, TCustomWinSocket* socket) {
        RemoteConnected(socket);
    };
    RemoteClient->OnDisconnect = [this](QObject*, TCustomWinSocket* socket) {
        RemoteDisconnected(socket);
    };
    RemoteClient->OnLookup = [this](QObject*, TCustomWinSocket* socket) {
        RemoteLookup(socket);
    };
    connect(LocalServer, &TServerSocket::undelivered, this, &TForm1::reportUndelivered);
    connect(RemoteClient, &TClientSocket::undelivered, this, &TForm1::reportUndelivered);

    // Couples the two directions so that neither side buffers without bound.
    new BridgeFlow(LocalServer, RemoteClient, LocalServer);

    createReopeningTimers();
}

// Asks nothing of the sockets: it is already true while ConectaClick is still activating them, so
// a handler that runs during an opening finds the bridge open.
bool TForm1::bridgeOpen() const
{
    return Conecta->ImageIndex() == BridgeOpenPicture;
}

// The picture is set first because ConectaClick toggles: on a bridge already closed it would
// otherwise open it. Calling this on a closed bridge just runs closeBridge once more.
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
    // RemoteDisconnected and BridgeSocketError set m_keepPort while they close a bridge that is to
    // be reopened; other closes deactivate the listener.
    if (m_keepPort)
        LocalServer->holdPort();
    else
        LocalServer->setActive(false);
    // May run RemoteDisconnected, and through it a nested close, before it returns; that
    // disconnect is the program's own doing, not the panel's.
    const QScopedValueRollback closing(m_closingRemote, true);
    RemoteClient->setActive(false);
}

// Can be entered again from within deactivateSockets, through RemoteDisconnected and
// forceBridgeClosed, so its steps have to bear being repeated.
void TForm1::closeBridge()
{
    // Changed before the sockets go down, so that a handler run by their deactivation finds
    // bridgeOpen() false and does not take the close for a lost link.
    Conecta->setImageIndex(BridgeClosedPicture);
    Conecta->setDown(false);
    hideActivityIndicators();
    deactivateSockets();
    resetActivityIndicators();
    // Written after the deactivation, over anything its handlers left in these panels. A caller
    // that wants another text in panel 4 has to set it after closing.
    SB->setPanelText(1, LocalStatusTexts[1]);
    SB->setPanelText(4, RemoteStatusTexts[1]);
    SB->setPanelText(3, QString());
    bridgeStateChanged();
}

// Acts as a toggle, also for calls from the program: reopenBridge and the start-up opening check
// bridgeOpen() first, since a call on an open bridge closes it.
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
    // Until RemoteConnected sets it again, a failure of an opening made by the user leads to no
    // retry, even with m_reopenSeconds at 30: reopeningFollows() needs an established link or
    // another opener.
    m_linkEstablished = false;

    Conecta->setImageIndex(BridgeOpenPicture);
    Conecta->setDown(true);
    hideActivityIndicators();
    resetActivityIndicators();

    reportUnusableListenAddress();
    // Listening comes first, so a port that cannot be opened ends the attempt before the panel is
    // contacted.
    try {
        LocalServer->setActive(true);
    } catch (const ESocketError& error) {
        // Fills the places of the translated text in the order address, port, reason. A
        // translation may move them about but has to keep their numbers.
        const QString details = ListenFailureText.arg(LocalServer->ListenAddress().toString(),
                                                      QString::number(LocalServer->Port()),
                                                      error.Reason());
        openingFailed([this, details] { ShowErrorMessage(this, MessageBoxTexts[0], details); });
        return;
    }
    try {
        RemoteClient->setActive(true);
    } catch (const ESocketError&) {
        openingFailed([this] { ShowErrorMessage(this, MessageBoxTexts[1]); });
        return;
    }
    SB->setPanelText(1, LocalStatusTexts[0]);
    bridgeStateChanged();

    // The edits are checked as they stand now; the connection uses the endpoint last stored.
    if (IsDottedQuad(EDTCPDir->currentText()) && PortNumber(RemotePort->text()) != 0) {
        SB->setPanelText(3, EDTCPDir->currentText());
        return;
    }
    // Closing writes RemoteStatusTexts[1] to panel 4, so the text that explains the refusal
    // follows it.
    closeBridge();
    SB->setPanelText(4, RemoteStatusTexts[0]);
}

void TForm1::LocalClientConnected(TCustomWinSocket*)
{
    SB->setPanelText(1, LocalStatusTexts[2]);
    ProgressBar1->setVisible(true);
    bridgeStateChanged();
}

void TForm1::LocalClientAccepted(TCustomWinSocket* Socket)
{
    SB->setPanelText(0, Socket->RemoteAddress());
    SB->setPanelText(1, LocalStatusTexts[2]);
    ProgressBar1->setVisible(true);
}

void TForm1::LocalClientDisconnected(TCustomWinSocket*)
{
    SB->setPanelText(1, LocalStatusTexts[2]);
    ProgressBar1->setVisible(false);
    ProgressBar1->setPosition(0);
    Conecta->setDown(false);
    // The picture stays as it is, so the bridge remains open for another client. When the timer
    // fires, TTCPServerTimer chooses the text by the state at that moment.
    TTCPServer->setEnabled(true);
    bridgeStateChanged();
}

void TForm1::RemoteConnected(TCustomWinSocket*)
{
    SB->setPanelText(4, RemoteStatusTexts[2]);
    ProgressBar2->setVisible(true);
    // Marks the link as established, which makes a later loss eligible for reopening even if the
    // user opened the bridge. During an outage it also starts the settling time.
    linkCameUp();
    bridgeStateChanged();
}

void TForm1::RemoteLookup(TCustomWinSocket*)
{
    SB->setPanelText(0, QString());
    Conecta->setDown(false);
}

void TForm1::RemoteDisconnected(TCustomWinSocket*)
{
    // Has to be worked out before forceBridgeClosed changes the picture. Example: with
    // m_reopenSeconds at 10 and an established link dropped by the panel, this is true, the close
    // calls holdPort, and panelLinkEnded arms the retry for 10000 ms.
    const bool endedByPanel = !m_closingRemote && bridgeOpen();
    // Not undone by the nested closes this one raises, which would let the port go.
    if (endedByPanel && reopeningFollows())
        m_keepPort = true;
    ProgressBar2->setVisible(false);
    forceBridgeClosed();
    SB->setPanelText(4, RemoteStatusTexts[4]);
    TTCPClient->setEnabled(true);
    if (endedByPanel)
        panelLinkEnded(LinkEnd::closedByPanel);
    // Applies to this close alone; a later one, such as a press of Conecta, deactivates the
    // listener again.
    m_keepPort = false;
}

// An error on either socket closes the whole bridge, but just one on the panel's socket, past the
// lookup and with the bridge open, counts as a lost link and is handed to panelLinkEnded.
void TForm1::BridgeSocketError(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)
{
    // An empty endpoint fails its lookup at once: there was no panel link to lose.
    const bool linkFailed =
        bridgeOpen() && Socket == RemoteClient->Socket() && ErrorEvent != TErrorEvent::eeLookup;
    // Read here because ErrorCode is a reference that is set to zero further down.
    const LinkEnd reason =
        ErrorCode == socketos::timedOutError() ? LinkEnd::timedOut : LinkEnd::failed;
    if (linkFailed && reopeningFollows())
        m_keepPort = true;
    deactivateSockets();
    forceBridgeClosed();
    SB->setPanelText(4, RemoteStatusTexts[3]);
    // Set after the close, in which a nested disconnect may already have started this timer with
    // the shorter interval. TTCPClientTimer puts 1000 back once it has fired.
    TTCPClient->setInterval(ErrorRevertInterval);
    TTCPClient->setEnabled(true);
    ErrorCode = 0;
    if (linkFailed)
        panelLinkEnded(reason);
    m_keepPort = false;
}

void TForm1::TTCPServerTimer()
{
    // Both are asked because the picture alone does not tell whether the listener is active. The
    // answer may differ from when the timer was armed, for instance after a close in between.
    const bool listening = bridgeOpen() && LocalServer->Active();
    SB->setPanelText(1, LocalStatusTexts[listening ? 0 : 1]);
    TTCPServer->setEnabled(false);
}

// Works as a one-shot: it switches itself off, and the next disconnect or error arms it again.
void TForm1::TTCPClientTimer()
{
    SB->setPanelText(4, RemoteStatusTexts[1]);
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
