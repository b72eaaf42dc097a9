#include "bridge/Reopening.h"

#include "platform/Timer.h"

#include <QTimer>
#include <utility>

namespace {
// How long the panel link must hold before an outage counts as over: a panel that accepts
// and drops the link at once, again and again, is one outage, not one per try.
constexpr int LinkSettleMilliseconds = 30000;
} // namespace

Reopening::Reopening(QObject* parent, Bridge bridge, std::function<bool()> userAway)
    : QObject(parent)
    , m_bridge(std::move(bridge))
    , m_userAway(std::move(userAway))
    , m_reopenTimer(new Timer(this, 1000, false))
    , m_linkSettleTimer(new Timer(this, LinkSettleMilliseconds, false))
{
    m_reopenTimer->setObjectName(QStringLiteral("reopenTimer"));
    m_reopenTimer->OnTimer = [this] {
        reopenBridge();
    };
    m_linkSettleTimer->setObjectName(QStringLiteral("linkSettleTimer"));
    m_linkSettleTimer->OnTimer = [this] {
        linkSettled();
    };
}

int Reopening::reopenSeconds() const
{
    return m_reopenSeconds;
}

void Reopening::setReopenSeconds(int seconds)
{
    m_reopenSeconds = seconds;
}

const std::optional<QString>& Reopening::startAddress() const
{
    return m_startAddress;
}

void Reopening::setStartAddress(std::optional<QString> address)
{
    m_startAddress = std::move(address);
}

void Reopening::openAtStart()
{
    QTimer::singleShot(0, this, [this] { openAs(Opener::start); });
}

void Reopening::openAs(Opener opener)
{
    if (m_bridge.isOpen())
        return;
    m_opener = opener;
    m_bridge.open();
}

void Reopening::bridgeOpening()
{
    m_linkEstablished = false;
}

// An opening the user made and that never reached the panel stays closed, as it always has.
bool Reopening::follows() const
{
    return m_reopenSeconds > 0 && (m_linkEstablished || m_opener != Opener::user);
}

bool Reopening::keepsPort() const
{
    return m_keepPort;
}

void Reopening::setKeepPort(bool keep)
{
    m_keepPort = keep;
}

void Reopening::panelLinkEnded(LinkEnd reason)
{
    const bool reopens = follows();
    const bool wasEstablished = std::exchange(m_linkEstablished, false);
    m_linkSettleTimer->setEnabled(false);
    // A reopening that fails is the same loss again, which the user has heard of once.
    if ((wasEstablished || m_opener != Opener::reopening) && !m_outageNotified && m_userAway()) {
        emit linkEndedToNotify(reason);
        m_outageNotified = true;
    }
    if (reopens)
        arm();
}

void Reopening::arm()
{
    m_reopenTimer->setInterval(m_reopenSeconds * 1000);
    m_reopenTimer->setEnabled(true);
    emit armed(m_reopenSeconds);
}

// The program's own openings go on trying, and are retried before the box is shown, so that
// a box nobody answers holds up nothing.
void Reopening::openingFailed(const std::function<void()>& report)
{
    if (m_opener == Opener::user) {
        report();
        m_bridge.close();
        return;
    }
    // A box nobody answers must not hold the retries up: they are armed before it shows.
    m_bridge.close();
    if (m_reopenSeconds > 0)
        arm();
    if (!std::exchange(m_outageBoxShown, true))
        report();
}

void Reopening::linkCameUp()
{
    m_linkEstablished = true;
    if (m_outageNotified || m_outageBoxShown)
        m_linkSettleTimer->setEnabled(true);
}

void Reopening::linkSettled()
{
    m_linkSettleTimer->setEnabled(false);
    if (m_outageNotified && m_userAway())
        emit linkBackToNotify();
    endOutage();
}

void Reopening::endOutage()
{
    m_outageNotified = false;
    m_outageBoxShown = false;
    m_linkSettleTimer->setEnabled(false);
}

void Reopening::reopenBridge()
{
    m_reopenTimer->setEnabled(false);
    emit reopeningNow();
    openAs(Opener::reopening);
}

void Reopening::cancel()
{
    m_reopenTimer->setEnabled(false);
    m_opener = Opener::user;
    endOutage();
}
