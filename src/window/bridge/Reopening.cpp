// Opening the bridge without a press of Conecta, for a program left running on its own: again
// after the panel link ended or failed, again after an opening of its own failed, and once at
// start-up. Both are off unless the settings file asks for them, and a press of Conecta or an
// edit of the endpoint always has the last word.
//
// An outage runs from the loss of the panel link (or the failure of an opening the program
// made) until the link has held for a while again. The user hears of it once, however often
// the panel drops the link or the retries fail meanwhile, and once more when it is over.

#include "app/Bridge.h"
#include "app/TrayPresenter.h"
#include "platform/Timer.h"

#include <QComboBox>
#include <QTimer>
#include <utility>

namespace {
// How long the panel link must hold before an outage counts as over: a panel that accepts
// and drops the link at once, again and again, is one outage, not one per try.
constexpr int LinkSettleMilliseconds = 30000;
} // namespace

void TForm1::createReopeningTimers()
{
    m_reopenTimer = new Timer(this, 1000, false);
    m_reopenTimer->setObjectName(QStringLiteral("reopenTimer"));
    m_reopenTimer->OnTimer = [this] {
        reopenBridge();
    };
    m_linkSettleTimer = new Timer(this, LinkSettleMilliseconds, false);
    m_linkSettleTimer->setObjectName(QStringLiteral("linkSettleTimer"));
    m_linkSettleTimer->OnTimer = [this] {
        linkSettled();
    };
}

// An opening the user made and that never reached the panel stays closed, as it always has.
bool TForm1::reopeningFollows() const
{
    return m_reopenSeconds > 0 && (m_linkEstablished || m_opener != Opener::user);
}

bool TForm1::outOfSight() const
{
    return !isVisible() || isMinimized();
}

void TForm1::panelLinkEnded(LinkEnd reason)
{
    const bool reopens = reopeningFollows();
    const bool wasEstablished = std::exchange(m_linkEstablished, false);
    m_linkSettleTimer->setEnabled(false);
    // A reopening that fails is the same loss again, which the user has heard of once.
    if ((wasEstablished || m_opener != Opener::reopening) && !m_outageNotified && outOfSight()) {
        m_tray->notifyLinkEnded(reason);
        m_outageNotified = true;
    }
    if (reopens)
        armReopening();
}

void TForm1::armReopening()
{
    m_reopenTimer->setInterval(m_reopenSeconds * 1000);
    m_reopenTimer->setEnabled(true);
}

// Listening or starting the panel link failed. The program's own openings go on trying, and
// are retried before the box is shown, so that a box nobody answers holds up nothing.
void TForm1::openingFailed(const std::function<void()>& report)
{
    if (m_opener == Opener::user) {
        report();
        closeBridge();
        return;
    }
    // A box nobody answers must not hold the retries up: they are armed before it shows.
    closeBridge();
    if (m_reopenSeconds > 0)
        armReopening();
    if (!std::exchange(m_outageBoxShown, true))
        report();
}

void TForm1::linkCameUp()
{
    m_linkEstablished = true;
    if (m_outageNotified || m_outageBoxShown)
        m_linkSettleTimer->setEnabled(true);
}

void TForm1::linkSettled()
{
    m_linkSettleTimer->setEnabled(false);
    if (m_outageNotified && outOfSight())
        m_tray->notifyLinkBack();
    endOutage();
}

void TForm1::endOutage()
{
    m_outageNotified = false;
    m_outageBoxShown = false;
    m_linkSettleTimer->setEnabled(false);
}

void TForm1::reopenBridge()
{
    m_reopenTimer->setEnabled(false);
    if (bridgeOpen())
        return;
    m_opener = Opener::reopening;
    ConectaClick();
}

void TForm1::cancelReopening()
{
    m_reopenTimer->setEnabled(false);
    m_opener = Opener::user;
    endOutage();
}

void TForm1::openAtStartIfAsked()
{
    if (!m_openAtStart)
        return;
    // What the user wrote is shown as it is, red if the bridge cannot use it, and written
    // back at exit unless the user corrects it.
    EDTCPDir->setEditText(m_startAddress);
    if (reportUnusableStartEndpoint())
        return;
    // Once the event loop runs, so that start-up has finished first.
    QTimer::singleShot(0, this, [this] {
        if (bridgeOpen())
            return;
        m_opener = Opener::start;
        ConectaClick();
    });
}
