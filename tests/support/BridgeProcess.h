#pragma once

// The real main window relaying in a process of its own (bridge_host), so that a test can
// watch its memory, descriptors, processor time and event loop from outside while loading
// it from inside. Its folder is a temporary one; it listens on 127.0.0.1.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>

class BridgeProcess {
public:
    struct Stats {
        qint64 lagMs = 0;
        int clients = 0;
        bool open = false;
        bool connected = false;
        qint64 queued = 0;
        qint64 peakQueued = 0;
    };

    explicit BridgeProcess(QStringList extraArguments = {});
    ~BridgeProcess();

    // Caps the descriptors the process may hold (set before it starts): the soft limit, and the
    // hard one, the same unless given.
    void setDescriptorLimit(int limit, int hardLimit = 0)
    {
        m_descriptorLimit = limit;
        m_hardDescriptorLimit = hardLimit > 0 ? hardLimit : limit;
    }
    // The process's soft limit on descriptors, as the system reports it.
    int descriptorLimit() const;
    // Starts the host towards the panel and waits until its panel link is up.
    bool start(quint16 panelPort);
    quint16 listenPort() const { return m_listenPort; }
    QString folder() const { return m_folder.path(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Asks the host to end, as a terminated program does; true when it ended cleanly (under
    // the sanitizers: with no report).
    bool stop();
    // Everything the process wrote to its error output so far.
    QByteArray errorOutput();
    // The next line of its output that starts with start, waiting for it at most timeoutMs;
    // empty when none came. Lines before it are passed over.
    QByteArray waitForLine(const QByteArray& start, int timeoutMs);

    // Figures since the previous call (lag, peakQueued) or as they are now (the rest).
    Stats stats();
    qint64 residentKiB() const { return statusField("VmRSS:"); }
    qint64 peakResidentKiB() const { return statusField("VmHWM:"); }
    int descriptorCount() const;
    std::chrono::milliseconds processorTime() const;

private:
    qint64 statusField(const char* name) const;

    QTemporaryDir m_folder;
    QStringList m_extraArguments;
    QProcess m_process;
    QByteArray m_errorOutput;
    quint16 m_listenPort = 0;
    int m_descriptorLimit = 0;
    int m_hardDescriptorLimit = 0;
};
