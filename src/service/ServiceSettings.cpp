#include "ServiceSettings.h"

#include "app/FixedValues.h"
#include "bridge/BridgeSettings.h"
#include "bridge/ClientAdmission.h"
#include "bridge/DottedQuad.h"
#include "bridge/Endpoint.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// A service is never left closed for good: without a wait of its own, a lost panel is tried
// again after this one.
constexpr int DefaultReopenSeconds = 5;

QString keyProblem(const QString& path, const char* section, const char* key, const QString& value,
                   const QString& what)
{
    return QStringLiteral("%1: [%2] %3=%4 %5")
        .arg(QDir::toNativeSeparators(path), QLatin1String(section), QLatin1String(key), value,
             what);
}

// TIniFile reads a file it cannot read as an empty one, which would leave the service
// listening on the default port towards no panel: the service looks first.
QString fileProblem(const QString& path)
{
    const QFileInfo info(path);
    const QString name = QDir::toNativeSeparators(path);
    if (!info.exists())
        return QStringLiteral("%1: the settings file does not exist").arg(name);
    if (!info.isFile())
        return QStringLiteral("%1: the settings file is not a regular file").arg(name);
    if (info.size() > TIniFile::MaxFileSize)
        return QStringLiteral("%1: the settings file is larger than %2 KiB")
            .arg(name)
            .arg(TIniFile::MaxFileSize / 1024);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: the settings file cannot be read: %2")
            .arg(name, file.errorString());
    return {};
}

QString userLogFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/corvantis/Log");
}

// An empty LogFolder means the folder systemd made for the unit (LogsDirectory=, the first one
// where it names several), else the user's own, as the installed window keeps it; a relative
// one lies beside the settings file.
QString logFolderFor(const QString& setting, const QString& settingsPath)
{
    if (!setting.isEmpty())
        return QFileInfo(QFileInfo(settingsPath).absoluteDir(), setting).absoluteFilePath();
    const QString systemd = qEnvironmentVariable("LOGS_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    return systemd.isEmpty() ? userLogFolder() : systemd;
}
} // namespace

QString DefaultServiceSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/corvantis/corvantisd.INI");
}

SettingsReading ReadServiceSettings(const QString& path)
{
    if (const QString problem = fileProblem(path); !problem.isEmpty())
        return {std::nullopt, problem};
    const BridgeSettings read = ReadBridgeSettings(TIniFile(path), DefaultBridgeSettings());

    ServiceSettings settings;
    const QString localPort = read.localPortText.trimmed();
    settings.localPort = localPort == QLatin1String("0") ? 0 : PortNumber(localPort);
    if (settings.localPort == 0 && localPort != QLatin1String("0"))
        return {std::nullopt,
                keyProblem(path, MainWindowSection, BridgeKeys::LocalPort, read.localPortText,
                           QStringLiteral("is no TCP port (0 to 65535)"))};
    const std::optional<QHostAddress> listenAddress = ListenAddressFrom(read.listenAddress);
    if (!listenAddress)
        return {std::nullopt,
                keyProblem(path, BridgeKeys::Section, BridgeKeys::ListenAddress, read.listenAddress,
                           QStringLiteral("is no IPv4 address of this machine"))};
    settings.listenAddress = *listenAddress;
    if (!IsDottedQuad(read.panelAddress))
        return {std::nullopt,
                keyProblem(path, BridgeKeys::Section, BridgeKeys::PanelAddress, read.panelAddress,
                           QStringLiteral("is no IPv4 address in dotted form (the panel's)"))};
    settings.panelAddress = DottedQuadAddress(read.panelAddress);
    settings.panelPort = PortNumber(read.panelPortText);
    if (settings.panelPort == 0)
        return {std::nullopt,
                keyProblem(path, MainWindowSection, BridgeKeys::PanelPort, read.panelPortText,
                           QStringLiteral("is no TCP port (1 to 65535)"))};
    // A list meant to keep strangers out is never taken for no list at all.
    const QStringList unreadableClients = ReadAllowedClients(read.allowedClients).unreadable;
    if (!unreadableClients.isEmpty())
        return {std::nullopt,
                keyProblem(path, BridgeKeys::Section, BridgeKeys::AllowedClients,
                           read.allowedClients,
                           QStringLiteral("holds what is no IPv4 address or range (as "
                                          "192.168.1.0/24): %1")
                               .arg(unreadableClients.join(QStringLiteral(", "))))};
    if (!ReadMaxClients(read.maxClients))
        return {std::nullopt,
                keyProblem(path, BridgeKeys::Section, BridgeKeys::MaxClients, read.maxClients,
                           QStringLiteral("is no number of clients (0 for any number)"))};
    settings.allowedClients = read.allowedClients;
    settings.maxClients = read.maxClients;
    settings.reopenSeconds = read.reopenSeconds > 0 ? read.reopenSeconds : DefaultReopenSeconds;
    settings.record = read.record;
    settings.logFolder = logFolderFor(read.logFolder, path);
    return {settings, {}};
}
