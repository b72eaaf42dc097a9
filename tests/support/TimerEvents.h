#pragma once

#include <QObject>

// Counts the timer events the program delivers while it lives: to every object, or only to
// one object and its children (a line edit, say, blinks its caret through a child).
class TimerEventCounter : public QObject {
public:
    explicit TimerEventCounter(const QObject* watched = nullptr);
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    const QObject* m_watched;
    int m_count = 0;
};
