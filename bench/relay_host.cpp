// The bridge's relay without its window, for the relay legs of the benchmarks: the bridge
// session on its relay thread, as the program runs it, driven by nothing but this process's
// event loop.
//
//   relay_host --folder DIR --listen-port L --panel-port P [--log]
//
// DIR stands for the executable's folder (the traffic log goes to DIR/Log with --log). The
// session listens on 127.0.0.1:L and links to the panel at 127.0.0.1:P; a process that ends
// ends it.

#include "bridge/BridgeController.h"
#include "platform/AppPaths.h"
#include "platform/TerminationSignals.h"
#include "traffic/TrafficLines.h"
#include "traffic/TrafficLog.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
QString option(const QStringList& arguments, const QString& name)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
}

void say(const QString& file, const QString& reason)
{
    std::fprintf(stderr, "relay_host: %s: %s\n", qPrintable(file), qPrintable(reason));
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    AppPaths::SetExeNameForTesting(option(arguments, "--folder") + "/corvantis");
    QuitOnTerminationSignals(&application);

    // The lines go unseen, but the relay fills them as it fills the pane's.
    BridgeController bridge(BridgeSession::Threading::ownThread, std::make_shared<TrafficLines>());
    QObject::connect(&bridge, &BridgeController::recordingStopped,
                     [](const LogFailure& failure) { say(failure.file, failure.reason); });
    QObject::connect(&bridge, &BridgeController::openingFailed,
                     [](const BridgeController::OpenFailure& failure) {
                         say(QStringLiteral("opening"), failure.details);
                     });
    bridge.setLocalPort(option(arguments, "--listen-port").toInt());
    bridge.setPanelAddress(QStringLiteral("127.0.0.1"));
    bridge.setPanelHost(QStringLiteral("127.0.0.1"));
    bridge.setPanelPort(option(arguments, "--panel-port").toInt());
    LogFailure failure;
    if (arguments.contains("--log") &&
        !bridge.startRecording(QStringLiteral("Corvantis"), &failure)) {
        say(failure.file, failure.reason);
        return 1;
    }
    if (!bridge.open())
        return 1;
    return application.exec();
}
