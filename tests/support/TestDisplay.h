#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// An X server of a test's own. It picks a free display itself, so that runs side by side never
// share one, and the programs started on it end with it.
class TestDisplay {
public:
    TestDisplay() = default;
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;
    ~TestDisplay();

    // Why a test that needs these tools must be skipped; empty when all are installed.
    static QString missingTools(const QStringList& tools);

    bool start(QSize screen, QString* failure);
    // Starts a program on the display with its output discarded.
    bool startClient(const QString& program, const QStringList& arguments, QString* failure);
    // Starts openbox and returns once it manages windows.
    bool startWindowManager(QString* failure);

    QString name() const { return m_name; }
    // The X server's process, for a test that stops it as a hung display server stops.
    qint64 serverProcessId() const { return m_server.processId(); }
    // The system's environment with DISPLAY set to this display.
    QProcessEnvironment environment() const;

private:
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    QString m_name;
};

// Runs this test program once more with environment, so that its cases run where the parent
// set things up (a display, a session bus, a compositor); empty when they all passed, otherwise
// what went wrong.
QString runCasesAgain(const QProcessEnvironment& environment, int limitMilliseconds);
