// The bridge's relay without its window, for the relay legs of the benchmarks: the bridge
// session on its relay thread, as the program runs it, driven by nothing but this process's
// event loop.
//
//   relay_host --folder DIR --listen-port L --panel-port P [--log]
//
// DIR stands for the executable's folder (the traffic log goes to DIR/Log with --log). The
// session listens on 127.0.0.1:L and links to the panel at 127.0.0.1:P; a process that ends
// ends it.

#include "app/SharedTables.h"
#include "bridge/BridgeSession.h"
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

// What a window would show goes nowhere; a log that fails is said once.
class Unseen final : public BridgeEvents {
public:
    void localClientAccepted(const QString&) override {}
    void localClientConnected(const QString&) override {}
    void localClientDisconnected() override {}
    void panelLookup() override {}
    void panelConnected() override {}
    void panelDisconnected() override {}
    void socketError(Side, TErrorEvent, int) override {}
    void blockRelayed(const Block&) override {}
    void undelivered(const QString&, qint64) override {}
    void recordingFailed(const LogFailure& failure) override
    {
        std::fprintf(stderr, "relay_host: %s: %s\n", qPrintable(failure.file),
                     qPrintable(failure.reason));
    }
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    AppPaths::SetExeNameForTesting(option(arguments, "--folder") + "/corvantis");
    QuitOnTerminationSignals(&application);

    Unseen unseen;
    // The lines go unseen too, but the relay fills them as it fills the pane's.
    BridgeSession session(unseen, BridgeSession::Threading::ownThread,
                          std::make_shared<TrafficLines>());
    session.setLocalPort(option(arguments, "--listen-port").toInt());
    session.setPanelAddress(QStringLiteral("127.0.0.1"));
    session.setPanelHost(QStringLiteral("127.0.0.1"));
    session.setPanelPort(option(arguments, "--panel-port").toInt());
    if (arguments.contains("--log")) {
        LogFailure failure;
        LogFileHandle = OpenTrafficLog(QStringLiteral("Corvantis"), &failure);
        if (LogFileHandle == NoFileHandle) {
            std::fprintf(stderr, "relay_host: %s: %s\n", qPrintable(failure.file),
                         qPrintable(failure.reason));
            return 1;
        }
        session.setRecording(true);
    }
    try {
        session.listen();
        session.connectPanel();
    } catch (const ESocketError& error) {
        std::fprintf(stderr, "relay_host: %s\n", qPrintable(error.Reason()));
        return 1;
    }
    const int status = application.exec();
    session.setRecording(false);
    if (LogFileHandle != NoFileHandle)
        CloseLogFile(LogFileHandle);
    return status;
}
