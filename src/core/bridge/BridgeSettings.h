#pragma once

// What the settings file keeps of the bridge, read and written through one table of keys, so
// that the window and the service read the same file the same way.

#include <QHostAddress>
#include <QString>
#include <limits>
#include <optional>

class TIniFile;

struct BridgeSettings {
    // [Form1] ServerPortTCP.Text and RemotePort.Text: the texts as typed, which need not name a
    // port.
    QString localPortText;
    QString panelPortText;
    // [Bridge] ListenAddress: where the local port listens.
    QString listenAddress;
    // [Bridge] RemoteAddress: the panel's address, for an opening without the user.
    QString panelAddress;
    // [Bridge] ReopenSeconds: the wait before opening again after an outage; 0 never.
    int reopenSeconds = 0;
    // [Bridge] OpenAtStart: open the bridge to RemoteAddress once started.
    bool openAtStart = false;
    // [Bridge] Record: record the traffic log from the start (the service).
    bool record = false;
    // [Bridge] LogFolder: where the traffic logs go; empty for the program's own folder.
    QString logFolder;
    // [Bridge] AllowedClients: the addresses and ranges that may connect; empty for everyone.
    QString allowedClients;
    // [Bridge] MaxClients: how many clients may be connected at once; empty or 0 for any number.
    // Kept as written, so that a value that is no number can be told from none.
    QString maxClients;
};

// The bridge's settings as they were before anything was read: the designed port texts, the
// loopback address, nothing reopened, recorded or opened at start.
BridgeSettings DefaultBridgeSettings();

// Reads every key, each falling back to its value in defaults where the file lacks it.
BridgeSettings ReadBridgeSettings(const TIniFile& ini, const BridgeSettings& defaults);

// Writes what the program keeps: the port texts and the listen address always, ReopenSeconds
// where it is not 0 or the file held it, RemoteAddress while OpenAtStart is set. The others
// are the user's alone, and never written.
void WriteBridgeSettings(TIniFile& ini, const BridgeSettings& settings);

// The longest wait whose milliseconds still fit a timer's interval.
inline constexpr int LongestReopenSeconds = std::numeric_limits<int>::max() / 1000;

// Only an IPv4 address (of this machine, or 0.0.0.0 for all of them) is a place to listen.
std::optional<QHostAddress> ListenAddressFrom(const QString& text);

// The key of each setting, as the file and its messages name it ("ListenAddress").
namespace BridgeKeys {
inline constexpr char Section[] = "Bridge";
inline constexpr char LocalPort[] = "ServerPortTCP.Text";
inline constexpr char PanelPort[] = "RemotePort.Text";
inline constexpr char ListenAddress[] = "ListenAddress";
inline constexpr char PanelAddress[] = "RemoteAddress";
inline constexpr char ReopenSeconds[] = "ReopenSeconds";
inline constexpr char OpenAtStart[] = "OpenAtStart";
inline constexpr char Record[] = "Record";
inline constexpr char LogFolder[] = "LogFolder";
inline constexpr char AllowedClients[] = "AllowedClients";
inline constexpr char MaxClients[] = "MaxClients";
} // namespace BridgeKeys
