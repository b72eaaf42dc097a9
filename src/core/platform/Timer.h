#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// A timer with the old class library's semantics, which the status and hide logic rely on:
// setting Enabled or Interval to the value it already has leaves a running count alone, a
// different interval restarts it, and an interval of 0 never fires.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr, int interval = 1000, bool enabled = true);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void setInterval(int interval);

    // Holds the count without touching Enabled, for ticks whose work nobody could see: a
    // held timer wakes nothing. Releasing it starts a fresh count.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    // Whether a count is running now (enabled, not held, with an interval that fires).
    bool isCounting() const { return m_timer.isActive(); }
    // Runs the handler as a tick would, at once.
    void fire();

    std::function<void()> OnTimer;

private:
    void restart();

    QTimer m_timer;
    int m_interval;
    bool m_enabled;
    bool m_held = false;
};
