// Opening the bridge without a press of Conecta, for a program left running on its own: again
// after the panel link ended or failed, and once at start-up. Both are off unless the settings
// file asks for them, and a press of Conecta or an edit of the endpoint always has the last word.

#include "app/Bridge.h"
#include "bridge/DottedQuad.h"
#include "platform/Timer.h"

#include <QComboBox>
#include <QTimer>
#include <utility>

void TForm1::panelLinkEnded(LinkEnd reason)
{
    const bool wasEstablished = std::exchange(m_linkEstablished, false);
    // A reopening that fails is the same loss again, which the user has heard of once.
    if ((wasEstablished || m_opener != Opener::reopening) && (!isVisible() || isMinimized()))
        notifyLinkEnded(reason);
    // An opening the user made and that never reached the panel stays closed, as it always has.
    if (m_reopenSeconds > 0 && (wasEstablished || m_opener != Opener::user)) {
        m_reopenTimer->setInterval(m_reopenSeconds * 1000);
        m_reopenTimer->setEnabled(true);
    }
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
}

void TForm1::openAtStartIfAsked()
{
    if (!m_openAtStart || !IsDottedQuad(m_startAddress))
        return;
    EDTCPDir->setEditText(m_startAddress);
    // Once the event loop runs, so that start-up has finished first.
    QTimer::singleShot(0, this, [this] {
        if (bridgeOpen())
            return;
        m_opener = Opener::start;
        ConectaClick();
    });
}
