#pragma once

// The service's signals, read as events of the event loop (signalfd) rather than handled
// where they interrupt: SIGHUP asks for the settings to be read again, SIGTERM and SIGINT for
// the end. Nothing runs inside a signal handler.

#include <QObject>

class QSocketNotifier;

class ServiceSignals : public QObject {
    Q_OBJECT
public:
    // Keeps the signals from interrupting any thread, so that they wait for the event loop:
    // called first in main, before any thread starts, as threads inherit the mask.
    static void holdForEventLoop();

    explicit ServiceSignals(QObject* parent = nullptr);
    ~ServiceSignals() override;

    // From now on a stop signal ends the process at once: one that comes while the service is
    // already stopping means the sender will not wait.
    void letStopSignalsKill();

signals:
    void reloadRequested();
    void stopRequested();

private:
    void readSignals();

    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
};
