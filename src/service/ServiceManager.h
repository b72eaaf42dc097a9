#pragma once

// The service's side of systemd's protocols, through libsystemd: what it tells the manager
// (ready, reloading, stopping, its status, that it is alive) and what the manager hands it
// (a watchdog interval, a listening socket). Without a manager (NOTIFY_SOCKET unset) every
// message goes nowhere. Telling never waits: the messages go out on a thread of their own, so
// that a manager that does not read holds up neither the event loop nor the relay.

#include <QString>
#include <chrono>
#include <optional>

namespace ServiceManager {
void notifyReady(const QString& status);
// The settings are being read again; notifyReady follows when they are in force.
void notifyReloading();
void notifyStopping();
void notifyStatus(const QString& status);
// Safe from any thread: the watchdog's ping comes from the relay thread.
void notifyAlive();
// Waits for what was told to have gone out, for at most timeout: before the process ends.
void flush(std::chrono::milliseconds timeout);
// How often the manager asks to hear notifyAlive, at the latest; none without a watchdog.
std::optional<std::chrono::microseconds> watchdogInterval();

// The listening socket handed over at start (socket activation), taken out of the
// environment so that nothing started later inherits it.
struct HandedListener {
    // The descriptor; -1 when none was handed over or it cannot serve.
    int descriptor = -1;
    // Why what was handed over cannot serve; empty when it can or nothing was.
    QString problem;
};
HandedListener takeHandedListener();
} // namespace ServiceManager
