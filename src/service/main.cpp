// corvantisd: the bridge as a service of systemd (or of a terminal), on the core alone.

#include "BridgeService.h"
#include "EventLog.h"
#include "ServiceManager.h"
#include "ServiceSettings.h"
#include "ServiceSignals.h"
#include "platform/Sockets.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {
// The exit statuses, as sysexits.h names them: a unit restarts the service on any other, but
// not on these (RestartPreventExitStatus=), as a new start would fail the same way.
constexpr int UsageExitStatus = 64;
constexpr int SettingsExitStatus = 78;

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}
} // namespace

int main(int argc, char** argv)
{
    ServiceSignals::holdForEventLoop();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvantisd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANTIS_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Bridges TCP traffic between local clients and the network interface of an "
                       "alarm panel, as a service."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Display this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Display the version and exit."));
    const QCommandLineOption configOption(
        {QStringLiteral("c"), QStringLiteral("config")},
        QStringLiteral("Read the settings from <file> (default: %1).")
            .arg(DefaultServiceSettingsFile()),
        QStringLiteral("file"));
    parser.addOptions({helpOption, versionOption, configOption});
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? QStringLiteral("Unexpected argument: %1")
                                        .arg(parser.positionalArguments().constFirst())
                                  : parser.errorText();
        print(stderr, error + QStringLiteral("\n\n") + parser.helpText());
        return UsageExitStatus;
    }
    if (parser.isSet(helpOption)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(versionOption)) {
        print(stdout,
              QStringLiteral("corvantisd %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }

    EventLog log;
    const QString settingsFile =
        parser.isSet(configOption) ? parser.value(configOption) : DefaultServiceSettingsFile();
    const SettingsReading reading = ReadServiceSettings(settingsFile);
    if (!reading.settings) {
        log.write(EventLog::Kind::settings, EventLog::Priority::error, reading.problem);
        return SettingsExitStatus;
    }
    const ServiceManager::HandedListener handed = ServiceManager::takeHandedListener();
    if (!handed.problem.isEmpty()) {
        log.write(EventLog::Kind::listening, EventLog::Priority::error, handed.problem);
        return SettingsExitStatus;
    }

    ServiceSignals serviceSignals;
    BridgeService service(log, settingsFile, *reading.settings, handed.descriptor);
    QObject::connect(&serviceSignals, &ServiceSignals::reloadRequested, &service,
                     &BridgeService::reload);
    QObject::connect(&serviceSignals, &ServiceSignals::stopRequested, &service, [&] {
        serviceSignals.letStopSignalsKill();
        service.stop();
    });
    QObject::connect(&service, &BridgeService::stopped, &application, &QCoreApplication::quit);
    try {
        service.start();
    } catch (const ESocketError& error) {
        log.write(EventLog::Kind::listening, EventLog::Priority::error,
                  QStringLiteral("the socket handed over cannot serve: %1").arg(error.Reason()));
        return SettingsExitStatus;
    }
    const int status = application.exec();
    // The stop's last words for the manager, unless it does not read them.
    ServiceManager::flush(std::chrono::milliseconds(500));
    return status;
}
