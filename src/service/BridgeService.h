#pragma once

// The bridge as a service: the controller opened at start and, with the port held, again after
// every outage; each of its events a line of the event log; its state the service manager's
// status line; the manager's requests (reload, stop) carried out. The bridge's own rules are
// the controller's: this class only says what happens and asks for what the settings say.

#include "EventLog.h"
#include "ServiceSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class BridgeController;
struct BridgeStatus;

class BridgeService : public QObject {
    Q_OBJECT
public:
    // handedListener is the listening socket the service manager handed over, or -1.
    BridgeService(EventLog& log, QString settingsFile, const ServiceSettings& settings,
                  int handedListener, QObject* parent = nullptr);
    ~BridgeService() override;

    void start();
    // Reads the settings file again and moves what changed.
    void reload();
    // Ends the bridge within the time a unit gives it, then emits stopped.
    void stop();

signals:
    void stopped();

private:
    void say(EventLog::Kind kind, EventLog::Priority priority, const QString& line);
    void connectReports();
    void useSettings(const ServiceSettings& settings);
    // Reads the file again and moves what changed; a file it cannot use changes nothing.
    void rereadSettings();
    void startRecording();
    void bridgeOpened();
    // Says the status to the manager if it changed.
    void updateStatus();
    void statusSoon();
    QString statusText(const BridgeStatus& status) const;
    void checkLingering();
    void finishStop();

    EventLog& m_log;
    QString m_settingsFile;
    ServiceSettings m_settings;
    int m_handedListener;
    std::unique_ptr<BridgeController> m_bridge;
    // While blocks flow, the status line's byte counts follow at this pace; idle, it waits.
    QTimer m_statusRefresh;
    QString m_status;
    bool m_statusPending = false;
    // At a stop, how long the peers have had to take what is left for them.
    QElapsedTimer m_stopClock;
    QTimer m_lingerCheck;
    bool m_ready = false;
    bool m_stopping = false;
    // Whether the listening line of this opening was written.
    bool m_listeningSaid = false;
    // Whether the panel link came up since it last ended: its end is a link's, not a failed
    // connect's.
    bool m_panelLinkUp = false;
    // The wait of the reopening armed last, shown while the bridge is closed.
    int m_reopenSeconds = 0;
};
