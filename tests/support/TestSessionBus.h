#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A D-Bus session bus of a test's own, as a desktop session has one: services the test starts
// on it (a notification server, the accessibility bus) are seen by nothing else.
class TestSessionBus {
public:
    TestSessionBus() = default;
    TestSessionBus(const TestSessionBus&) = delete;
    TestSessionBus& operator=(const TestSessionBus&) = delete;
    ~TestSessionBus();

    bool start(QString* failure);
    QString address() const { return m_address; }
    // environment with DBUS_SESSION_BUS_ADDRESS set to this bus.
    QProcessEnvironment environment(QProcessEnvironment environment) const;

private:
    QProcess m_daemon;
    QString m_address;
};
