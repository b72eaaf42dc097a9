#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "bridge/BridgeSettings.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "bridge/Reopening.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/Sockets.h"
#include "window/app/Bridge.h"
#include "window/platform/MessageBox.h"
#include "window/platform/WindowFrame.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace {
const QString FormSection = QLatin1String(MainWindowSection);

using SettingValue = std::variant<int, bool, QString>;

// A value of the window that the settings file keeps. The window's value of the moment is
// what is written, and also what a read falls back to where the file lacks the key, so that
// the window then stays as it is. Naming the key once for both keeps them from drifting apart.
struct WindowSetting {
    QString section;
    QString key;
    SettingValue (*current)(const TForm1& form);
};

enum WindowSettingRow {
    TopRow,
    LeftRow,
    WidthRow,
    HeightRow,
    LanguageRow,
    MaximizedRow,
    WindowSettingCount
};

// In the order the rows are written.
const std::array<WindowSetting, WindowSettingCount> WindowSettings{{
    {FormSection, QStringLiteral("Top"),
     [](const TForm1& form) -> SettingValue {
         return form.normalOuterGeometry().top();
     }},
    {FormSection, QStringLiteral("Left"),
     [](const TForm1& form) -> SettingValue {
         return form.normalOuterGeometry().left();
     }},
    {FormSection, QStringLiteral("Width"),
     [](const TForm1& form) -> SettingValue {
         return form.normalOuterGeometry().width();
     }},
    {FormSection, QStringLiteral("Height"),
     [](const TForm1& form) -> SettingValue {
         return form.normalOuterGeometry().height();
     }},
    {FormSection, QStringLiteral("CurrentLanguage"),
     [](const TForm1&) -> SettingValue {
         return CurrentLanguage;
     }},
    {FormSection, QStringLiteral("InitMax"),
     [](const TForm1& form) -> SettingValue {
         return form.isMaximized();
     }},
}};

// Reads a row with the window's value of the moment as the default.
template <typename Value>
Value readSetting(const TIniFile& ini, const TForm1& form, WindowSettingRow row)
{
    const WindowSetting& setting = WindowSettings[row];
    const Value current = std::get<Value>(setting.current(form));
    if constexpr (std::is_same_v<Value, int>)
        return ini.ReadInteger(setting.section, setting.key, current);
    else if constexpr (std::is_same_v<Value, bool>)
        return ini.ReadBool(setting.section, setting.key, current);
    else
        return ini.ReadString(setting.section, setting.key, current);
}

void writeSetting(TIniFile& ini, const TForm1& form, const WindowSetting& setting)
{
    std::visit(
        [&](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, int>)
                ini.WriteInteger(setting.section, setting.key, value);
            else if constexpr (std::is_same_v<Value, bool>)
                ini.WriteBool(setting.section, setting.key, value);
            else
                ini.WriteString(setting.section, setting.key, value);
        },
        setting.current(form));
}

// A placement key counts only where the file gives a number for it: otherwise the window keeps
// its designed size and the window manager chooses its place, as for a first start.
std::optional<int> storedPlacement(const TIniFile& ini, WindowSettingRow row)
{
    const WindowSetting& setting = WindowSettings[row];
    const int value = ini.ReadInteger(setting.section, setting.key, 0);
    if (value == 0 && ini.ReadInteger(setting.section, setting.key, 1) == 1)
        return std::nullopt;
    return value;
}

} // namespace

// The bridge's settings as the window holds them now: what is written, and what a read falls
// back to where the file lacks a key.
BridgeSettings TForm1::bridgeSettings() const
{
    BridgeSettings settings = DefaultBridgeSettings();
    settings.localPortText = ServerPortTCP->text();
    settings.panelPortText = RemotePort->text();
    settings.listenAddress = m_bridge->listenAddressSetting();
    settings.reopenSeconds = m_bridge->reopening().reopenSeconds();
    settings.openAtStart = m_bridge->reopening().startAddress().has_value();
    settings.panelAddress = EDTCPDir->currentText();
    return settings;
}

void TForm1::ReadSettings(TIniFile& ini)
{
    StoredPlacement placement;
    placement.top = storedPlacement(ini, TopRow);
    placement.left = storedPlacement(ini, LeftRow);
    placement.width = storedPlacement(ini, WidthRow);
    placement.height = storedPlacement(ini, HeightRow);
    m_frame->place(placement);

    // A first start speaks the user's language where the catalogue has it.
    if (!QFileInfo::exists(ini.FileName())) {
        const int userLanguage = CatalogueLanguageOf(QLocale::system().uiLanguages());
        if (userLanguage >= 0)
            CurrentLanguage = userLanguage;
    }
    CurrentLanguage = ValidLanguageIndex(readSetting<int>(ini, *this, LanguageRow));
    const BridgeSettings bridge = ReadBridgeSettings(ini, bridgeSettings());
    ServerPortTCP->setText(bridge.localPortText);
    RemotePort->setText(bridge.panelPortText);

    BTLanguage->setImageIndex(FirstFlagPicture + CurrentLanguage);
    ApplyLanguageTexts();

    const bool maximized = readSetting<bool>(ini, *this, MaximizedRow);
    setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowNoState);

    ComposeHelpManualFile(ini);

    m_bridge->setListenAddress(bridge.listenAddress);
    m_bridge->setAllowedClients(bridge.allowedClients);
    m_bridge->setMaxClients(bridge.maxClients);
    Reopening& reopening = m_bridge->reopening();
    reopening.setReopenSeconds(bridge.reopenSeconds);
    // Without OpenAtStart the address stays unstored, and so unread.
    reopening.setStartAddress(bridge.openAtStart ? std::optional(bridge.panelAddress)
                                                 : std::nullopt);
}

// The bridge then listens where it does by default, or refuses every client, so the message
// is no failure to open the local port; the user's value stays in the file so that it can be
// corrected there rather than silently lost.
void TForm1::reportUnusableBridgeSettings()
{
    if (std::exchange(m_bridgeSettingsReported, true))
        return;
    const QString settingsFile = QDir::toNativeSeparators(AppPaths::SettingsFile());
    if (const std::optional<QString>& unusable = m_bridge->unusableListenAddress())
        ShowErrorMessage(
            this, UnusableListenAddressText.arg(
                      QLatin1String(BridgeKeys::ListenAddress) + QLatin1Char('=') + *unusable,
                      settingsFile, m_bridge->session().listenAddress().toString()));
    for (const BridgeController::UnreadableSetting& setting : m_bridge->unreadableClientSettings())
        ShowErrorMessage(this, BridgeController::unreadableSettingText(setting, settingsFile));
}

// Nobody may be at the screen when the program starts on its own, so the report waits for the
// event loop rather than holding up the start; the edits keep what the user wrote.
bool TForm1::reportUnusableStartEndpoint(const QString& address)
{
    if (IsDottedQuad(address) && PortNumber(RemotePort->text()) != 0)
        return false;
    const QString text =
        StartEndpointText.arg(address, RemotePort->text(), AppPaths::SettingsFile());
    QTimer::singleShot(0, this, [this, text] { ShowErrorMessage(this, text); });
    return true;
}

void TForm1::openAtStartIfAsked()
{
    const std::optional<QString> address = m_bridge->reopening().startAddress();
    if (!address)
        return;
    // What the user wrote is shown as it is, red if the bridge cannot use it, and written
    // back at exit unless the user corrects it.
    EDTCPDir->setEditText(*address);
    if (!reportUnusableStartEndpoint(*address))
        m_bridge->reopening().openAtStart();
}

void TForm1::WriteSettings(TIniFile& ini)
{
    for (const WindowSetting& setting : WindowSettings)
        writeSetting(ini, *this, setting);
    WriteBridgeSettings(ini, bridgeSettings());
}

bool TForm1::WriteSettingsWithoutDisplay()
{
    try {
        TIniFile settings(AppPaths::SettingsFile());
        WriteSettings(settings);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
