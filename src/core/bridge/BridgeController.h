#pragma once

// The bridge's own rules, with a window or without one: it owns the session (the relay on its
// thread), the bridge's settings, what opens and closes the bridge and the state it ends in,
// the reopening after an outage, the recording of the traffic log and the traffic counters.
// Whoever shows the bridge (the main window, the service's journal) calls it and hears what
// became of the bridge through its signals, on the owner's thread and in the order it
// happened. A signal raised inside a call (the panel link's end when the bridge closes) is
// emitted before the call returns, and a handler may call the controller again from inside it.
//
// The bridge is open from open() until close() or until an error or the panel's end of the
// link closes it; only open() and the reopening open it.

#include "bridge/BridgeSession.h"
#include "bridge/BridgeStatus.h"
#include "bridge/ClientAdmission.h"
#include "bridge/LinkEnd.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Reopening;
class TrafficLines;
struct LogFailure;

class BridgeController : public QObject {
    Q_OBJECT
public:
    using Side = RelayEvent::Side;
    using Direction = RelayEvent::Direction;

    // Why an opening failed, with the system's details where there are any.
    struct OpenFailure {
        enum class Step { listen, connect };
        Step step;
        QString details;
    };

    // lines, when given, receives the monitor line of every block and note on the relay thread.
    explicit BridgeController(BridgeSession::Threading threading,
                              std::shared_ptr<TrafficLines> lines = {}, QObject* parent = nullptr);
    ~BridgeController() override;

    BridgeSession& session() const { return *m_session; }
    Reopening& reopening() const { return *m_reopening; }

    // ---- where the bridge listens and where the panel is; a change of a side in use waits
    // for its next opening, as the socket components do.
    void setLocalPort(int port);
    // A text that is no IPv4 address leaves the address as it was: it is kept to be reported
    // (unusableListenAddress) and written back as the user wrote it.
    void setListenAddress(const QString& text);
    const std::optional<QString>& unusableListenAddress() const { return m_unusableListenAddress; }
    // The listen address as the settings file keeps it.
    QString listenAddressSetting() const;
    void setPanelAddress(const QString& address);
    void setPanelHost(const QString& host);
    void setPanelPort(int port);
    // Whether no panel address was ever given.
    bool panelEndpointEmpty() const;
    // Where the traffic logs go; empty for the program's own log folder.
    void setLogFolder(const QString& folder);

    // ---- who may connect: [Bridge] AllowedClients and MaxClients as the settings file gives
    // them, for the clients that connect from then on. A value that cannot be read refuses
    // every client rather than let everyone in; it is kept to be reported, and the settings
    // file keeps it, as it keeps every value the user wrote of these two.
    void setAllowedClients(const QString& text);
    void setMaxClients(const QString& text);
    struct UnreadableSetting {
        QString key;
        // As written.
        QString value;
        // The entries of it that cannot be read.
        QStringList entries;
    };
    QList<UnreadableSetting> unreadableClientSettings() const;
    // The report of an unreadable setting in the user's language, for settingsFile.
    static QString unreadableSettingText(const UnreadableSetting& setting,
                                         const QString& settingsFile);

    // ---- opening and closing
    bool isOpen() const { return m_open; }
    // Listens, then starts the panel link unless startPanelLink is false. Returns false when
    // either failed: openingFailed has said why and the bridge is closed (or will be, once the
    // report has been answered, for an opening the user made).
    bool open(bool startPanelLink = true);
    void close();
    // Stops listening (the port stays bound while a reopening is to follow) and ends the panel
    // link, without changing whether the bridge counts as open.
    void deactivateSockets();
    // For an open bridge whose settings moved while it runs (a service told to read them again):
    // listens at port and address from now on, the panel link kept (the clients of the old
    // port are closed); or ends the panel link and starts it towards address and port, the
    // clients kept. A failure is an opening's.
    void moveListener(int port, const QString& address);
    void movePanelLink(const QString& address, int port);
    // What the reopening opens the bridge with: the window opens it as a press of its button
    // does; by default open().
    void setOpening(std::function<void()> opening);
    // Whether the user would miss an outage unless told: by default always, as with no window.
    void setUserAway(std::function<bool()> userAway);

    // ---- recording: the controller opens the traffic log, the relay writes it, and the
    // controller closes it again; nobody else holds the file.
    bool startRecording(const QString& caption, LogFailure* failure = nullptr);
    void stopRecording();
    bool recording() const { return m_recording; }
    // The file recording writes to: the one it started in, or the one that replaced it.
    const QString& recordingFile() const { return m_recordingFile; }

    BridgeStatus status() const;

signals:
    // The bridge has closed: after close(), an error or the panel's end of the link.
    void bridgeClosed();
    // An opening failed; an opening the user made closes once this has returned.
    void openingFailed(const OpenFailure& failure);
    void clientAccepted(const QString& address);
    void clientConnected(const QString& address);
    void clientDisconnected(const QString& address);
    // The panel link starts: its lookup is under way.
    void panelLinkStarting();
    void panelLinkUp();
    // The panel link ended; the bridge has closed already. byPanel tells an end of the
    // panel's own, from one the controller made or a failure (bridgeFailed follows).
    void panelLinkEnded(bool byPanel);
    // A socket failed; the bridge has closed already.
    void bridgeFailed(Side side, TErrorEvent event, int code);
    // Blocks were relayed; size is the last one's (reports of blocks that follow each other may
    // be merged while the owner is busy).
    void relayed(Direction direction, qsizetype size);
    void undeliveredBytes(const QString& peer, qint64 bytes);
    // Clients from address were refused count times since the last report of the address,
    // which comes once a minute at most; the pane and the log have it already. Such a client
    // never counts as connected and raises no other signal.
    void clientRefused(const QString& address, ClientRefusal reason, quint64 count);
    // Writing the traffic log failed: recording has stopped and the file is closed.
    void recordingStopped(const LogFailure& failure);
    // The traffic log's file was full: recording goes on in file.
    void recordingReplaced(const QString& file);
    // A reopening follows an outage in seconds seconds.
    void reopeningArmed(int seconds);

private:
    // What the relay reports, each kind as the bridge's rules take it.
    void handle(const RelayEvent& event);
    void panelConnected();
    void panelDisconnected();
    void socketError(Side side, TErrorEvent event, int code);
    void recordingFailed(const LogFailure& failure);
    void reportOpeningFailed(const OpenFailure& failure);
    void reportListenFailed(const ESocketError& error);
    void applyClientRules();

    std::unique_ptr<BridgeSession> m_session;
    Reopening* m_reopening;
    std::function<void()> m_opening;
    std::function<bool()> m_userAway;
    bool m_open = false;
    // Set while the controller itself ends the panel link, so that the end it raises is not
    // taken for the panel's.
    bool m_closingPanelLink = false;
    // Set while the panel link ends to move elsewhere: the bridge stays open.
    bool m_movingPanelLink = false;
    std::optional<QString> m_unusableListenAddress;
    QString m_allowedClientsText;
    AllowedClientsList m_allowedClients;
    QString m_maxClientsText;
    std::optional<int> m_maxClients = 0;
    QString m_logFolder;
    bool m_recording = false;
    QString m_recordingFile;
    quint64 m_clientsInAll = 0;
    quint64 m_reopenings = 0;
    QDateTime m_panelUpSince;
};
