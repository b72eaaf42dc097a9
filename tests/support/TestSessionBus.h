#pragma once

#include "support/TestDisplay.h"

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

// An X display and a session bus of a test's own: the desktop session that a program on Qt's
// X11 platform meets.
class TestDesktop {
public:
    bool start(QString* failure);
    // The system's environment with this display and bus, on Qt's X11 platform.
    QProcessEnvironment environment() const;

private:
    TestDisplay m_display;
    TestSessionBus m_bus;
};
