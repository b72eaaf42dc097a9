#include "BridgeService.h"

#include "ServiceManager.h"
#include "StopDeadline.h"
#include "app/FixedValues.h"
#include "bridge/BridgeController.h"
#include "bridge/Reopening.h"
#include "platform/SocketOs.h"
#include "traffic/TrafficLog.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <chrono>

using namespace std::chrono_literals;
using Kind = EventLog::Kind;
using Priority = EventLog::Priority;

namespace {
// A unit gives the service 5 s to end; what holds the end up past this is given up.
constexpr auto StopLimit = 4s;
// How long clients and the panel may go on taking what was queued for them once the bridge
// has closed at a stop.
constexpr auto LingerAtStop = 2s;
constexpr auto LingerCheck = 50ms;
constexpr auto StatusRefresh = 1s;

// Decimal units, as a status line is read by people: "1.2 MB".
QString byteCount(quint64 bytes)
{
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString clientCount(int count)
{
    return count == 1 ? QStringLiteral("1 client") : QStringLiteral("%1 clients").arg(count);
}

QString socketReason(TErrorEvent event, int code)
{
    if (code == socketos::timedOutError())
        return QStringLiteral("timed out");
    if (event == TErrorEvent::eeLookup)
        return QStringLiteral("the address does not resolve");
    return socketos::errorText(code);
}
} // namespace

BridgeService::BridgeService(EventLog& log, QString settingsFile, const ServiceSettings& settings,
                             int handedListener, QObject* parent)
    : QObject(parent)
    , m_log(log)
    , m_settingsFile(std::move(settingsFile))
    , m_settings(settings)
    , m_handedListener(handedListener)
    , m_bridge(std::make_unique<BridgeController>(BridgeSession::Threading::ownThread))
{
    m_statusRefresh.setSingleShot(true);
    m_statusRefresh.setInterval(StatusRefresh);
    connect(&m_statusRefresh, &QTimer::timeout, this, &BridgeService::updateStatus);
    m_lingerCheck.setInterval(LingerCheck);
    connect(&m_lingerCheck, &QTimer::timeout, this, &BridgeService::checkLingering);
    connectReports();
}

BridgeService::~BridgeService() = default;

void BridgeService::say(Kind kind, Priority priority, const QString& line)
{
    m_log.write(kind, priority, line);
}

void BridgeService::connectReports()
{
    BridgeController* bridge = m_bridge.get();
    connect(bridge, &BridgeController::clientConnected, this, [this](const QString& address) {
        say(Kind::client, Priority::info, QStringLiteral("client %1 connected").arg(address));
        statusSoon();
    });
    connect(bridge, &BridgeController::clientDisconnected, this, [this](const QString& address) {
        say(Kind::client, Priority::info, QStringLiteral("client %1 gone").arg(address));
        statusSoon();
    });
    connect(bridge, &BridgeController::panelLinkStarting, this, &BridgeService::bridgeOpened);
    connect(bridge, &BridgeController::panelLinkUp, this, [this] {
        m_panelLinkUp = true;
        say(Kind::panel, Priority::info,
            QStringLiteral("panel %1 link up").arg(m_settings.panelEndpoint()));
        statusSoon();
    });
    connect(bridge, &BridgeController::panelLinkEnded, this, [this](bool byPanel) {
        if (byPanel && std::exchange(m_panelLinkUp, false))
            say(Kind::panel, Priority::warning,
                QStringLiteral("panel %1 link ended: closed by the panel")
                    .arg(m_settings.panelEndpoint()));
        statusSoon();
    });
    connect(bridge, &BridgeController::bridgeFailed, this,
            [this](BridgeController::Side side, TErrorEvent event, int code) {
                const QString reason = socketReason(event, code);
                if (side == BridgeController::Side::local)
                    say(Kind::listening, Priority::error,
                        QStringLiteral("local port failed: %1").arg(reason));
                else if (std::exchange(m_panelLinkUp, false))
                    say(Kind::panel, Priority::warning,
                        QStringLiteral("panel %1 link ended: %2")
                            .arg(m_settings.panelEndpoint(), reason));
                else
                    say(Kind::panel, Priority::warning,
                        QStringLiteral("panel %1 unreachable: %2")
                            .arg(m_settings.panelEndpoint(), reason));
                statusSoon();
            });
    connect(bridge, &BridgeController::openingFailed, this,
            [this](const BridgeController::OpenFailure& failure) {
                if (failure.step == BridgeController::OpenFailure::Step::listen)
                    say(Kind::listening, Priority::error,
                        QStringLiteral("cannot listen on %1").arg(failure.details));
                else
                    say(Kind::panel, Priority::error,
                        QStringLiteral("panel %1: the link cannot start")
                            .arg(m_settings.panelEndpoint()));
            });
    connect(bridge, &BridgeController::bridgeClosed, this, [this] {
        m_listeningSaid = false;
        statusSoon();
    });
    connect(bridge, &BridgeController::reopeningArmed, this, [this](int seconds) {
        m_reopenSeconds = seconds;
        say(Kind::panel, Priority::warning, QStringLiteral("reopening in %1 s").arg(seconds));
        statusSoon();
    });
    connect(bridge, &BridgeController::relayed, this, [this] {
        if (!m_statusRefresh.isActive())
            m_statusRefresh.start();
    });
    connect(bridge, &BridgeController::undeliveredBytes, this,
            [this](const QString& peer, qint64 bytes) {
                say(Kind::undelivered, Priority::warning,
                    QStringLiteral("%1: %2 bytes not delivered").arg(peer).arg(bytes));
            });
    connect(bridge, &BridgeController::clientRefused, this,
            [this](const QString& address, ClientRefusal reason, quint64 count) {
                say(Kind::refused, Priority::warning,
                    QStringLiteral("client %1 refused: %2 (%3)")
                        .arg(address.isEmpty() ? QStringLiteral("of unknown address") : address,
                             ClientRefusalText(reason),
                             count == 1 ? QStringLiteral("1 attempt")
                                        : QStringLiteral("%1 attempts").arg(count)));
            });
    connect(bridge, &BridgeController::recordingReplaced, this, [this](const QString& file) {
        say(Kind::recording, Priority::info,
            QStringLiteral("recording continues in %1").arg(QDir::toNativeSeparators(file)));
    });
    connect(bridge, &BridgeController::recordingStopped, this, [this](const LogFailure& failure) {
        say(Kind::recording, Priority::error,
            QStringLiteral("recording failed: %1: %2")
                .arg(QDir::toNativeSeparators(failure.file), failure.reason));
        statusSoon();
    });
}

void BridgeService::useSettings(const ServiceSettings& settings)
{
    m_settings = settings;
    m_bridge->setLocalPort(settings.localPort);
    m_bridge->setListenAddress(settings.listenAddress.toString());
    m_bridge->setPanelAddress(settings.panelAddress);
    m_bridge->setPanelPort(settings.panelPort);
    m_bridge->setLogFolder(settings.logFolder);
    m_bridge->setAllowedClients(settings.allowedClients);
    m_bridge->setMaxClients(settings.maxClients);
    m_bridge->reopening().setReopenSeconds(settings.reopenSeconds);
}

void BridgeService::start()
{
    if (m_handedListener >= 0)
        m_bridge->session().adoptListener(m_handedListener);
    useSettings(m_settings);
    if (const auto watchdog = ServiceManager::watchdogInterval())
        m_bridge->session().startHeartbeat(
            std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog / 2),
            [] { ServiceManager::notifyAlive(); });
    if (m_settings.record)
        startRecording();
    // The service's opening is the program's own: one that fails is tried again.
    m_bridge->reopening().setStartAddress(m_settings.panelAddress);
    m_bridge->reopening().openAtStart();
}

void BridgeService::startRecording()
{
    LogFailure failure;
    if (m_bridge->startRecording(QLatin1String(ProgramCaption), &failure))
        say(Kind::recording, Priority::info,
            QStringLiteral("recording to %1")
                .arg(QDir::toNativeSeparators(m_bridge->recordingFile())));
    else
        say(Kind::recording, Priority::error,
            QStringLiteral("recording failed: %1: %2")
                .arg(QDir::toNativeSeparators(failure.file), failure.reason));
}

// The panel link starts only once the local port listens: the bridge is open.
void BridgeService::bridgeOpened()
{
    const BridgeStatus status = m_bridge->status();
    if (!m_listeningSaid) {
        m_listeningSaid = true;
        say(Kind::listening, Priority::info,
            m_handedListener >= 0
                ? QStringLiteral("listening on %1 (socket handed over by the service manager)")
                      .arg(status.listenEndpoint)
                : QStringLiteral("listening on %1").arg(status.listenEndpoint));
    }
    if (!std::exchange(m_ready, true))
        ServiceManager::notifyReady(statusText(status));
    statusSoon();
}

// Events come in bursts (a client that connects and goes at once, a link's end and the bridge's
// close): the status is composed once the burst has been handled.
void BridgeService::statusSoon()
{
    if (std::exchange(m_statusPending, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_statusPending = false;
            updateStatus();
        },
        Qt::QueuedConnection);
}

void BridgeService::updateStatus()
{
    if (!m_ready)
        return;
    m_statusRefresh.stop();
    const QString status = statusText(m_bridge->status());
    if (status == m_status)
        return;
    m_status = status;
    ServiceManager::notifyStatus(status);
}

QString BridgeService::statusText(const BridgeStatus& status) const
{
    QStringList parts;
    if (m_stopping)
        parts << QStringLiteral("stopping");
    else if (status.open)
        parts << QStringLiteral("listening on %1").arg(status.listenEndpoint);
    else
        parts << QStringLiteral("closed, reopening in %1 s").arg(m_reopenSeconds);
    const QString panel = QStringLiteral("panel %1").arg(m_settings.panelEndpoint());
    if (status.panelLinkUp)
        parts << panel + QStringLiteral(" up since ") +
                     status.panelUpSince.toString(QStringLiteral("HH:mm"));
    else if (status.open)
        parts << panel + QStringLiteral(" connecting");
    else
        parts << panel + QStringLiteral(" down");
    parts << clientCount(status.clientCount);
    parts << QStringLiteral("%1 up, %2 down")
                 .arg(byteCount(status.traffic.bytesUp), byteCount(status.traffic.bytesDown));
    return parts.join(QStringLiteral("; "));
}

// A service not ready yet is still starting: the manager hears of a reload only once it is.
void BridgeService::reload()
{
    if (m_stopping)
        return;
    const bool ready = m_ready;
    if (ready)
        ServiceManager::notifyReloading();
    rereadSettings();
    if (ready)
        ServiceManager::notifyReady(statusText(m_bridge->status()));
    updateStatus();
}

void BridgeService::rereadSettings()
{
    const SettingsReading reading = ReadServiceSettings(m_settingsFile);
    if (!reading.settings) {
        say(Kind::settings, Priority::error,
            QStringLiteral("settings not reloaded, those in force stay: %1").arg(reading.problem));
        return;
    }
    const ServiceSettings before = m_settings;
    const ServiceSettings& after = *reading.settings;
    useSettings(after);
    say(Kind::settings, Priority::info,
        QStringLiteral("settings reloaded from %1").arg(QDir::toNativeSeparators(m_settingsFile)));
    const bool listenerMoves =
        m_handedListener < 0 &&
        (after.localPort != before.localPort || after.listenAddress != before.listenAddress);
    if (listenerMoves && m_bridge->isOpen()) {
        m_listeningSaid = false;
        m_bridge->moveListener(after.localPort, after.listenAddress.toString());
        if (m_bridge->isOpen())
            bridgeOpened();
    }
    if (after.panelEndpoint() != before.panelEndpoint() && m_bridge->isOpen()) {
        say(Kind::panel, Priority::info,
            QStringLiteral("panel link moves to %1").arg(after.panelEndpoint()));
        m_panelLinkUp = false;
        m_bridge->movePanelLink(after.panelAddress, after.panelPort);
    }
    if (after.record != before.record || (after.record && after.logFolder != before.logFolder)) {
        m_bridge->stopRecording();
        if (after.record)
            startRecording();
        else
            say(Kind::recording, Priority::info, QStringLiteral("recording stopped"));
    }
}

void BridgeService::stop()
{
    if (std::exchange(m_stopping, true))
        return;
    ServiceManager::notifyStopping();
    say(Kind::service, Priority::info, QStringLiteral("stopping"));
    StopDeadline::start(
        StopLimit,
        m_log.line(
            Priority::error,
            QStringLiteral("stopping took longer than %1 s: ended now").arg(StopLimit.count())));
    m_bridge->reopening().cancel();
    m_bridge->close();
    updateStatus();
    // Clients and the panel get what they still take meanwhile, as long as they take it.
    m_stopClock.start();
    m_lingerCheck.start();
}

void BridgeService::checkLingering()
{
    if (m_bridge->session().lingeringConnections() > 0 &&
        !m_stopClock.hasExpired(std::chrono::milliseconds(LingerAtStop).count()))
        return;
    m_lingerCheck.stop();
    finishStop();
}

// What the peers did not take is reported (and recorded) before the log closes on it.
void BridgeService::finishStop()
{
    m_bridge->session().endLingering();
    m_bridge->stopRecording();
    say(Kind::service, Priority::info, QStringLiteral("stopped"));
    m_log.flush();
    emit stopped();
}
