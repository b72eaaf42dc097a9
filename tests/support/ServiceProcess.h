#pragma once

// The bridge service (corvantisd of the portable folder) run as systemd would run it, without
// systemd: with a notification socket of the test's own (NOTIFY_SOCKET), a watchdog interval
// (WATCHDOG_USEC), a listening socket handed over as descriptor 3 (LISTEN_FDS, with LISTEN_PID
// the service's own process id) and its standard error as the journal's stream
// (JOURNAL_STREAM naming it). Each line it writes there is kept.

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class ServiceProcess : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString notifySocket = {};
        std::chrono::microseconds watchdog{0};
        // A listening socket of the test's, handed over as descriptor 3; -1 for none.
        int listener = -1;
        bool journal = false;
        // A descriptor of the test's to be its standard error instead of a channel of the
        // process (whose lines lines() then does not see); -1 for none.
        int standardError = -1;
        QStringList arguments = {};
        // Set on top of the test's own environment.
        QProcessEnvironment environment = {};
    };

    ServiceProcess();
    ~ServiceProcess() override;

    // The built program; empty with the reason in error when the test cannot find it.
    static QString program(QString* error = nullptr);

    // Starts it with --config settingsFile and the options.
    bool start(const QString& settingsFile, const Options& options);
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void signal(int number);
    // The lines it wrote to standard error so far.
    const QStringList& lines() const { return m_lines; }
    // Waits for a line that contains text, among those written so far and those to come.
    bool waitForLine(const QString& text, int timeoutMs = 20000);
    // The first line that contains text; empty when none does.
    QString lineWith(const QString& text) const;
    // Waits for it to end; -1 when it did not end in time or crashed.
    int waitForExit(int timeoutMs = 20000);

private:
    void readLines();

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
};
