#include "app/Bridge.h"
#include "app/FixedValues.h"
#include "app/SharedTables.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/Sockets.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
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

// Only an IPv4 address (of this machine, or 0.0.0.0 for all of them) is a place to listen.
std::optional<QHostAddress> listenAddressFrom(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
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

// Whether the file holds the key at all, whatever its value: only then does the value read
// not depend on the default.
bool holdsKey(const TIniFile& ini, const QString& section, const QString& key)
{
    return ini.ReadString(section, key, QStringLiteral("0")) ==
           ini.ReadString(section, key, QStringLiteral("1"));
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

    // A first start speaks the user's language where the catalogue has it.
    if (!QFileInfo::exists(ini.FileName())) {
        const int userLanguage = CatalogueLanguageOf(QLocale::system().uiLanguages());
        if (userLanguage >= 0)
            CurrentLanguage = userLanguage;
    }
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

    const QString listenAddress =
        ini.ReadString(BridgeSection, ListenAddressKey, m_session->listenAddress().toString());
    const std::optional<QHostAddress> address = listenAddressFrom(listenAddress);
    if (address)
        m_session->setListenAddress(*address);
    else
        m_unusableListenAddress = listenAddress;

    m_reopenSeconds = std::clamp(ini.ReadInteger(BridgeSection, ReopenSecondsKey, m_reopenSeconds),
                                 0, LongestReopenSeconds);
    m_openAtStart = ini.ReadBool(BridgeSection, OpenAtStartKey, false);
    // Without OpenAtStart the address stays unstored, and so unread.
    if (m_openAtStart)
        m_startAddress = ini.ReadString(BridgeSection, RemoteAddressKey, QString());
}

// The bridge then listens where it does by default, so the message is no failure to open the
// local port; the user's value stays in the file so that it can be corrected there rather than
// silently lost.
void TForm1::reportUnusableListenAddress()
{
    if (!m_unusableListenAddress || m_listenAddressReported)
        return;
    m_listenAddressReported = true;
    ShowErrorMessage(this, UnusableListenAddressText.arg(
                               ListenAddressKey + QLatin1Char('=') + *m_unusableListenAddress,
                               QDir::toNativeSeparators(AppPaths::SettingsFile()),
                               m_session->listenAddress().toString()));
}

// Nobody may be at the screen when the program starts on its own, so the report waits for the
// event loop rather than holding up the start; the edits keep what the user wrote.
bool TForm1::reportUnusableStartEndpoint()
{
    if (IsDottedQuad(m_startAddress) && PortNumber(RemotePort->text()) != 0)
        return false;
    const QString text =
        StartEndpointText.arg(m_startAddress, RemotePort->text(), AppPaths::SettingsFile());
    QTimer::singleShot(0, this, [this, text] { ShowErrorMessage(this, text); });
    return true;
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
    ini.WriteString(BridgeSection, ListenAddressKey,
                    m_unusableListenAddress.value_or(m_session->listenAddress().toString()));
    // A user who never asked for reopening finds no trace of it in the file.
    if (m_reopenSeconds != 0 || holdsKey(ini, BridgeSection, ReopenSecondsKey))
        ini.WriteInteger(BridgeSection, ReopenSecondsKey, m_reopenSeconds);
    if (m_openAtStart)
        ini.WriteString(BridgeSection, RemoteAddressKey, EDTCPDir->currentText());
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
