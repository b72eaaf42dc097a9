#pragma once

#include "bridge/LinkEnd.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class Timer;

// Opens the bridge without a press of Conecta, for a program left running on its own: again
// after the panel link ended or failed, again after an opening of its own failed, and once at
// start-up. Both are off unless the settings file asks for them, and a press of Conecta or an
// edit of the endpoint always has the last word.
//
// An outage runs from the loss of the panel link (or the failure of an opening the program
// made) until the link has held for a while again. The user hears of it once, however often
// the panel drops the link or the retries fail meanwhile, and once more when it is over.
class Reopening : public QObject {
    Q_OBJECT
public:
    // How the bridge is worked: opened as a press of Conecta opens it, and closed.
    struct Bridge {
        std::function<bool()> isOpen;
        std::function<void()> open;
        std::function<void()> close;
    };

    // userAway tells whether the user would miss an outage unless notified: the window is out
    // of sight, or there is no window at all.
    Reopening(QObject* parent, Bridge bridge, std::function<bool()> userAway);

    // The wait before a reopening; 0 turns reopening off.
    int reopenSeconds() const;
    void setReopenSeconds(int seconds);
    // The address the bridge opens to at start-up; none unless the settings ask for it.
    const std::optional<QString>& startAddress() const;
    void setStartAddress(std::optional<QString> address);
    // Opens the bridge once the event loop runs, so that start-up has finished first.
    void openAtStart();

    // What became of the bridge: an opening starts (the panel link is
    // not up yet), fails, its link comes up, or the link ends without the program ending it.
    void bridgeOpening();
    // Listening or starting the panel link failed; report tells the user why.
    void openingFailed(const std::function<void()>& report);
    void linkCameUp();
    void panelLinkEnded(LinkEnd reason);
    // Whether a reopening follows should the panel link end now.
    bool follows() const;
    // Set while the bridge closes after a link end that a reopening follows: the local port
    // stays bound meanwhile.
    bool keepsPort() const;
    void setKeepPort(bool keep);
    // The user acted: nothing pending is reopened, and the outage is over for them.
    void cancel();

signals:
    // The bridge opens again in seconds seconds.
    void armed(int seconds);
    // The bridge opens again now.
    void reopeningNow();
    void linkEndedToNotify(LinkEnd reason);
    void linkBackToNotify();

private:
    // Who opened the bridge last: a failed opening is retried only when the program made it.
    enum class Opener { user, start, reopening };

    void arm();
    void openAs(Opener opener);
    void reopenBridge();
    void linkSettled();
    void endOutage();

    Bridge m_bridge;
    std::function<bool()> m_userAway;
    Timer* m_reopenTimer;
    Timer* m_linkSettleTimer;
    int m_reopenSeconds = 0;
    std::optional<QString> m_startAddress;
    bool m_keepPort = false;
    // What the user has been told of the outage going on: the notification, the error box.
    bool m_outageNotified = false;
    bool m_outageBoxShown = false;
    Opener m_opener = Opener::user;
    // Whether the panel link came up since the bridge was last opened.
    bool m_linkEstablished = false;
};
