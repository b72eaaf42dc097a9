#pragma once

// The service's settings: the window's settings file as it is (the bridge's keys of [Form1] and
// [Bridge]), read but never written, and held to stricter terms than the window holds them,
// as nobody is at a screen to correct a value: every value the service would have to guess
// at ends it with one line that names the file and the key.

#include <QHostAddress>
#include <QString>
#include <optional>

struct ServiceSettings {
    // 0 lets the system choose a free port, which the listening line names.
    int localPort = 0;
    QHostAddress listenAddress;
    QString panelAddress;
    int panelPort = 0;
    // The wait before opening again after an outage, in seconds; never 0.
    int reopenSeconds = 0;
    bool record = false;
    QString logFolder;
    // Who may connect, as written: both are known to be readable.
    QString allowedClients;
    QString maxClients;

    QString panelEndpoint() const
    {
        return panelAddress + QLatin1Char(':') + QString::number(panelPort);
    }
};

struct SettingsReading {
    std::optional<ServiceSettings> settings;
    // Why the file cannot serve: one line that names the file and, where one is at fault,
    // the key ("/etc/corvantis/a.INI: [Form1] RemotePort.Text=0 is no TCP port (1 to 65535)").
    QString problem;
};

// The settings file the service reads without --config: corvantisd.INI in the user's
// configuration folder (XDG_CONFIG_HOME, by default ~/.config), under corvantis/.
QString DefaultServiceSettingsFile();
SettingsReading ReadServiceSettings(const QString& path);
