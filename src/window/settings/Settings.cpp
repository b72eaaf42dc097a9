#include "app/Bridge.h"
#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "platform/IniFile.h"
#include "platform/Sockets.h"

#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <limits>
#include <optional>

namespace {
const QString FormSection = QLatin1String(MainWindowSection);
const QString BridgeSection = QStringLiteral("Bridge");
const QString ListenAddressKey = QStringLiteral("ListenAddress");
const QString ReopenSecondsKey = QStringLiteral("ReopenSeconds");
const QString OpenAtStartKey = QStringLiteral("OpenAtStart");
const QString RemoteAddressKey = QStringLiteral("RemoteAddress");
// The longest wait whose milliseconds still fit a timer's interval.
constexpr int LongestReopenSeconds = std::numeric_limits<int>::max() / 1000;

// Only an IPv4 address of this machine (or 0.0.0.0 for all of them) is a place to listen.
QHostAddress listenAddressFrom(const QString& text, const QHostAddress& fallback)
{
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return fallback;
    return address;
}

// A placement key counts only where the file gives a number for it: otherwise the window keeps
// its designed size and the window manager chooses its place, as for a first start.
std::optional<int> storedInteger(const TIniFile& ini, const QString& section, const QString& key)
{
    const int value = ini.ReadInteger(section, key, 0);
    if (value == 0 && ini.ReadInteger(section, key, 1) == 1)
        return std::nullopt;
    return value;
}
} // namespace

void TForm1::ReadSettings(TIniFile& ini)
{
    const QString& section = FormSection;
    StoredPlacement placement;
    placement.top = storedInteger(ini, section, QStringLiteral("Top"));
    placement.left = storedInteger(ini, section, QStringLiteral("Left"));
    placement.width = storedInteger(ini, section, QStringLiteral("Width"));
    placement.height = storedInteger(ini, section, QStringLiteral("Height"));
    placeWindow(placement);

    CurrentLanguage = ValidLanguageIndex(
        ini.ReadInteger(section, QStringLiteral("CurrentLanguage"), CurrentLanguage));
    ServerPortTCP->setText(
        ini.ReadString(section, QStringLiteral("ServerPortTCP.Text"), ServerPortTCP->text()));
    RemotePort->setText(
        ini.ReadString(section, QStringLiteral("RemotePort.Text"), RemotePort->text()));

    BTLanguage->setImageIndex(FirstFlagPicture + CurrentLanguage);
    ApplyLanguageTexts();

    const bool maximized = ini.ReadBool(section, QStringLiteral("InitMax"), isMaximized());
    setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowNoState);

    ComposeHelpManualFile(ini);

    LocalServer->setListenAddress(listenAddressFrom(
        ini.ReadString(BridgeSection, ListenAddressKey, LocalServer->ListenAddress().toString()),
        LocalServer->ListenAddress()));

    m_reopenSeconds = std::clamp(ini.ReadInteger(BridgeSection, ReopenSecondsKey, m_reopenSeconds),
                                 0, LongestReopenSeconds);
    m_openAtStart = ini.ReadBool(BridgeSection, OpenAtStartKey, false);
    // Without OpenAtStart the address stays unstored, and so unread.
    if (m_openAtStart)
        m_startAddress = ini.ReadString(BridgeSection, RemoteAddressKey, QString());
}

void TForm1::WriteSettings(TIniFile& ini)
{
    const QRect placement = normalOuterGeometry();
    ini.WriteInteger(FormSection, QStringLiteral("Top"), placement.top());
    ini.WriteInteger(FormSection, QStringLiteral("Left"), placement.left());
    ini.WriteInteger(FormSection, QStringLiteral("Width"), placement.width());
    ini.WriteInteger(FormSection, QStringLiteral("Height"), placement.height());
    ini.WriteInteger(FormSection, QStringLiteral("CurrentLanguage"), CurrentLanguage);
    ini.WriteBool(FormSection, QStringLiteral("InitMax"), isMaximized());
    ini.WriteString(FormSection, QStringLiteral("ServerPortTCP.Text"), ServerPortTCP->text());
    ini.WriteString(FormSection, QStringLiteral("RemotePort.Text"), RemotePort->text());
    ini.WriteString(BridgeSection, ListenAddressKey, LocalServer->ListenAddress().toString());
    ini.WriteInteger(BridgeSection, ReopenSecondsKey, m_reopenSeconds);
    if (m_openAtStart)
        ini.WriteString(BridgeSection, RemoteAddressKey, EDTCPDir->currentText());
}
