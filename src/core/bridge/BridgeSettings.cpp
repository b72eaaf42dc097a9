#include "bridge/BridgeSettings.h"

#include "app/FixedValues.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <array>
#include <variant>

namespace {
using Field =
    std::variant<QString BridgeSettings::*, int BridgeSettings::*, bool BridgeSettings::*>;

// When the program writes a key back: a user who never asked for reopening finds no trace of
// it in the file, and the panel's address is kept only for opening at start.
enum class WriteBack { always, whenReopeningOrHeld, whileOpenAtStart, never };

struct BridgeKey {
    const char* section;
    const char* key;
    Field field;
    WriteBack writeBack;
};

// The key rows, in the order they are written.
const std::array<BridgeKey, 10> Keys{{
    {MainWindowSection, BridgeKeys::LocalPort, &BridgeSettings::localPortText, WriteBack::always},
    {MainWindowSection, BridgeKeys::PanelPort, &BridgeSettings::panelPortText, WriteBack::always},
    {BridgeKeys::Section, BridgeKeys::ListenAddress, &BridgeSettings::listenAddress,
     WriteBack::always},
    {BridgeKeys::Section, BridgeKeys::ReopenSeconds, &BridgeSettings::reopenSeconds,
     WriteBack::whenReopeningOrHeld},
    {BridgeKeys::Section, BridgeKeys::PanelAddress, &BridgeSettings::panelAddress,
     WriteBack::whileOpenAtStart},
    {BridgeKeys::Section, BridgeKeys::OpenAtStart, &BridgeSettings::openAtStart, WriteBack::never},
    {BridgeKeys::Section, BridgeKeys::Record, &BridgeSettings::record, WriteBack::never},
    {BridgeKeys::Section, BridgeKeys::LogFolder, &BridgeSettings::logFolder, WriteBack::never},
    {BridgeKeys::Section, BridgeKeys::AllowedClients, &BridgeSettings::allowedClients,
     WriteBack::never},
    {BridgeKeys::Section, BridgeKeys::MaxClients, &BridgeSettings::maxClients, WriteBack::never},
}};

// Whether the file holds the key at all, whatever its value: only then does the value read
// not depend on the default.
bool holdsKey(const TIniFile& ini, const BridgeKey& row)
{
    return ini.ReadString(row.section, row.key, QStringLiteral("0")) ==
           ini.ReadString(row.section, row.key, QStringLiteral("1"));
}

bool kept(const TIniFile& ini, const BridgeKey& row, const BridgeSettings& settings)
{
    switch (row.writeBack) {
    case WriteBack::always:
        return true;
    case WriteBack::whenReopeningOrHeld:
        return settings.reopenSeconds != 0 || holdsKey(ini, row);
    case WriteBack::whileOpenAtStart:
        return settings.openAtStart;
    case WriteBack::never:
        return false;
    }
    return false;
}
} // namespace

BridgeSettings DefaultBridgeSettings()
{
    BridgeSettings settings;
    settings.localPortText = QString::number(DefaultPort);
    settings.panelPortText = QString::number(DefaultPort);
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost).toString();
    return settings;
}

BridgeSettings ReadBridgeSettings(const TIniFile& ini, const BridgeSettings& defaults)
{
    BridgeSettings settings = defaults;
    for (const BridgeKey& row : Keys) {
        std::visit(
            [&](auto field) {
                using Value = std::decay_t<decltype(settings.*field)>;
                if constexpr (std::is_same_v<Value, QString>)
                    settings.*field = ini.ReadString(row.section, row.key, defaults.*field);
                else if constexpr (std::is_same_v<Value, int>)
                    settings.*field = ini.ReadInteger(row.section, row.key, defaults.*field);
                else
                    settings.*field = ini.ReadBool(row.section, row.key, defaults.*field);
            },
            row.field);
    }
    settings.reopenSeconds = std::clamp(settings.reopenSeconds, 0, LongestReopenSeconds);
    return settings;
}

void WriteBridgeSettings(TIniFile& ini, const BridgeSettings& settings)
{
    for (const BridgeKey& row : Keys) {
        if (!kept(ini, row, settings))
            continue;
        std::visit(
            [&](auto field) {
                using Value = std::decay_t<decltype(settings.*field)>;
                if constexpr (std::is_same_v<Value, QString>)
                    ini.WriteString(row.section, row.key, settings.*field);
                else if constexpr (std::is_same_v<Value, int>)
                    ini.WriteInteger(row.section, row.key, settings.*field);
                else
                    ini.WriteBool(row.section, row.key, settings.*field);
            },
            row.field);
    }
}

std::optional<QHostAddress> ListenAddressFrom(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address;
}
