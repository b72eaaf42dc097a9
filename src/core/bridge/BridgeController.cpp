#include "bridge/BridgeController.h"

#include "app/SharedTables.h"
#include "bridge/BridgeSettings.h"
#include "bridge/Reopening.h"
#include "platform/SocketOs.h"
#include "traffic/TrafficLog.h"

#include <QScopedValueRollback>

BridgeController::BridgeController(BridgeSession::Threading threading,
                                   std::shared_ptr<TrafficLines> lines, QObject* parent)
    : QObject(parent)
    , m_session(std::make_unique<BridgeSession>([this](const RelayEvent& event) { handle(event); },
                                                threading, std::move(lines)))
    , m_opening([this] { open(); })
    , m_userAway([] { return true; })
{
    m_reopening = new Reopening(this,
                                {[this] { return m_open; }, [this] { m_opening(); },
                                 [this] {
                                     close();
                                 }},
                                [this] { return m_userAway(); });
    connect(m_reopening, &Reopening::armed, this, &BridgeController::reopeningArmed);
    connect(m_reopening, &Reopening::reopeningNow, this, [this] { ++m_reopenings; });
}

// The session reports to the controller until it has gone.
BridgeController::~BridgeController()
{
    stopRecording();
    m_session.reset();
}

void BridgeController::setLocalPort(int port)
{
    m_session->setLocalPort(port);
}

void BridgeController::setListenAddress(const QString& text)
{
    const std::optional<QHostAddress> address = ListenAddressFrom(text);
    if (address) {
        m_session->setListenAddress(*address);
        m_unusableListenAddress.reset();
    } else {
        m_unusableListenAddress = text;
    }
}

QString BridgeController::listenAddressSetting() const
{
    return m_unusableListenAddress.value_or(m_session->listenAddress().toString());
}

void BridgeController::setPanelAddress(const QString& address)
{
    m_session->setPanelAddress(address);
}

void BridgeController::setPanelHost(const QString& host)
{
    m_session->setPanelHost(host);
}

void BridgeController::setPanelPort(int port)
{
    m_session->setPanelPort(port);
}

bool BridgeController::panelEndpointEmpty() const
{
    return m_session->panelAddress().isEmpty() && m_session->panelHost().isEmpty();
}

void BridgeController::setLogFolder(const QString& folder)
{
    m_logFolder = folder;
}

void BridgeController::setAllowedClients(const QString& text)
{
    m_allowedClientsText = text;
    m_allowedClients = ReadAllowedClients(text);
    applyClientRules();
}

void BridgeController::setMaxClients(const QString& text)
{
    m_maxClientsText = text;
    m_maxClients = ReadMaxClients(text);
    applyClientRules();
}

void BridgeController::applyClientRules()
{
    ClientRules rules;
    rules.allowed = m_allowedClients.networks;
    rules.maxClients = m_maxClients.value_or(0);
    rules.refuseAll = !unreadableClientSettings().isEmpty();
    m_session->setClientRules(rules);
}

QList<BridgeController::UnreadableSetting> BridgeController::unreadableClientSettings() const
{
    QList<UnreadableSetting> unreadable;
    if (!m_allowedClients.unreadable.isEmpty())
        unreadable.append({QLatin1String(BridgeKeys::AllowedClients), m_allowedClientsText,
                           m_allowedClients.unreadable});
    if (!m_maxClients)
        unreadable.append({QLatin1String(BridgeKeys::MaxClients),
                           m_maxClientsText,
                           {m_maxClientsText.trimmed()}});
    return unreadable;
}

QString BridgeController::unreadableSettingText(const UnreadableSetting& setting,
                                                const QString& settingsFile)
{
    return UnreadableClientSettingText.arg(setting.key + QLatin1Char('=') + setting.value,
                                           settingsFile,
                                           setting.entries.join(QStringLiteral(", ")));
}

void BridgeController::setOpening(std::function<void()> opening)
{
    m_opening = std::move(opening);
}

void BridgeController::setUserAway(std::function<bool()> userAway)
{
    m_userAway = std::move(userAway);
}

bool BridgeController::open(bool startPanelLink)
{
    m_reopening->bridgeOpening();
    m_open = true;
    try {
        m_session->listen();
    } catch (const ESocketError& error) {
        reportListenFailed(error);
        return false;
    }
    if (!startPanelLink)
        return true;
    try {
        m_session->connectPanel();
    } catch (const ESocketError&) {
        reportOpeningFailed({OpenFailure::Step::connect, {}});
        return false;
    }
    return true;
}

void BridgeController::reportListenFailed(const ESocketError& error)
{
    reportOpeningFailed(
        {OpenFailure::Step::listen,
         ListenFailureText.arg(m_session->listenAddress().toString(),
                               QString::number(m_session->localPort()), error.Reason())});
}

// An opening the user made is answered first and closed then; the program's own openings are
// closed and retried before they are reported, so that a report nobody answers holds up nothing.
void BridgeController::reportOpeningFailed(const OpenFailure& failure)
{
    m_reopening->openingFailed([this, &failure] { emit openingFailed(failure); });
}

void BridgeController::close()
{
    m_open = false;
    deactivateSockets();
    emit bridgeClosed();
}

void BridgeController::deactivateSockets()
{
    if (m_reopening->keepsPort())
        m_session->holdPort();
    else
        m_session->stopListening();
    // May report the link's end, and through it a nested close, before it returns; that end is
    // the controller's own doing, not the panel's.
    const QScopedValueRollback closing(m_closingPanelLink, true);
    m_session->disconnectPanel();
}

void BridgeController::moveListener(int port, const QString& address)
{
    if (!m_open)
        return;
    m_session->stopListening();
    setLocalPort(port);
    setListenAddress(address);
    try {
        m_session->listen();
    } catch (const ESocketError& error) {
        reportListenFailed(error);
    }
}

void BridgeController::movePanelLink(const QString& address, int port)
{
    if (!m_open)
        return;
    {
        const QScopedValueRollback moving(m_movingPanelLink, true);
        m_session->disconnectPanel();
    }
    setPanelAddress(address);
    setPanelPort(port);
    m_reopening->bridgeOpening();
    try {
        m_session->connectPanel();
    } catch (const ESocketError&) {
        reportOpeningFailed({OpenFailure::Step::connect, {}});
    }
}

bool BridgeController::startRecording(const QString& caption, LogFailure* failure)
{
    const int handle = OpenTrafficLog(caption, failure, m_logFolder, &m_recordingFile);
    if (handle == NoFileHandle)
        return false;
    m_session->startRecording(handle);
    m_recording = true;
    return true;
}

void BridgeController::stopRecording()
{
    if (!std::exchange(m_recording, false))
        return;
    // The relay writes no record once this returns.
    const int handle = m_session->stopRecording();
    if (handle != NoFileHandle)
        CloseLogFile(handle);
}

BridgeStatus BridgeController::status() const
{
    BridgeStatus status;
    status.open = m_open && m_session->listening();
    if (status.open) {
        status.listenEndpoint = m_session->listenAddress().toString() + QLatin1Char(':') +
                                QString::number(m_session->listenPort());
        status.clientCount = m_session->clientCount();
    }
    status.clientsInAll = m_clientsInAll;
    status.panelLinkUp = m_session->panelLinkUp();
    if (status.panelLinkUp)
        status.panelUpSince = m_panelUpSince;
    status.panelEndpoint =
        m_session->panelAddress() + QLatin1Char(':') + QString::number(m_session->panelPort());
    status.traffic = m_session->trafficCounts();
    status.reopenings = m_reopenings;
    status.recording = m_recording;
    return status;
}

void BridgeController::handle(const RelayEvent& event)
{
    using Kind = RelayEvent::Kind;
    switch (event.kind) {
    case Kind::clientAccepted:
        ++m_clientsInAll;
        emit clientAccepted(event.text);
        return;
    case Kind::clientConnected:
        emit clientConnected(event.text);
        return;
    case Kind::clientDisconnected:
        emit clientDisconnected(event.text);
        return;
    case Kind::lookup:
        emit panelLinkStarting();
        return;
    case Kind::connected:
        panelConnected();
        return;
    case Kind::disconnected:
        panelDisconnected();
        return;
    case Kind::error:
        socketError(event.side, event.error, int(event.value));
        return;
    case Kind::block:
        emit relayed(event.direction, event.value);
        return;
    case Kind::undelivered:
        // The relay has put the note in the pane and the log already.
        emit undeliveredBytes(event.text, event.value);
        return;
    case Kind::clientRefused:
        emit clientRefused(event.text, event.refusal, quint64(event.value));
        return;
    case Kind::recordingFailed:
        recordingFailed({event.text, event.reason, event.value});
        return;
    case Kind::recordingReplaced:
        m_recordingFile = event.text;
        emit recordingReplaced(event.text);
        return;
    }
}

void BridgeController::panelConnected()
{
    m_panelUpSince = QDateTime::currentDateTime();
    emit panelLinkUp();
    m_reopening->linkCameUp();
}

// The bridge closes whenever the link ends, even when it was closed already: a nested end
// inside a close leaves the outer close to have the last word.
void BridgeController::panelDisconnected()
{
    if (m_movingPanelLink)
        return;
    const bool endedByPanel = !m_closingPanelLink && m_open;
    // Not undone by the nested closes this one raises, which would let the port go.
    if (endedByPanel && m_reopening->follows())
        m_reopening->setKeepPort(true);
    close();
    emit panelLinkEnded(endedByPanel);
    if (endedByPanel)
        m_reopening->panelLinkEnded(LinkEnd::closedByPanel);
    m_reopening->setKeepPort(false);
}

// The session has cleared the error code already: the error never escapes as an exception.
void BridgeController::socketError(Side side, TErrorEvent event, int code)
{
    // An empty endpoint fails its lookup at once: there was no panel link to lose.
    const bool linkFailed = m_open && side == Side::remote && event != TErrorEvent::eeLookup;
    const LinkEnd reason = code == socketos::timedOutError() ? LinkEnd::timedOut : LinkEnd::failed;
    if (linkFailed && m_reopening->follows())
        m_reopening->setKeepPort(true);
    deactivateSockets();
    close();
    emit bridgeFailed(side, event, code);
    if (linkFailed)
        m_reopening->panelLinkEnded(reason);
    m_reopening->setKeepPort(false);
}

void BridgeController::recordingFailed(const LogFailure& failure)
{
    if (m_recording) {
        m_recording = false;
        m_session->stopRecording();
    }
    emit recordingStopped(failure);
}
