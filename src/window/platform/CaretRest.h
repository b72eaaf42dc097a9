#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

// Lets the text caret stop blinking, and stay lit, once nobody has typed, clicked or moved
// the focus for a while; the next such input makes it blink again. This is what GTK
// desktops do by default. A blinking caret wakes the program twice a second with a repaint
// and a round trip to the display server, which a window left open for weeks beside an idle
// bridge has no reason to pay.
//
// Installed as an event filter on the application, so that it sees input for every window.
class CaretRest : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultRestAfter{10000};

    explicit CaretRest(std::chrono::milliseconds restAfter = DefaultRestAfter,
                       QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wake();
    void rest();

    // The platform's blink period, restored on input; 0 when the user turned blinking off.
    int m_flashTime;
    bool m_resting = false;
    QTimer m_restTimer;
};
