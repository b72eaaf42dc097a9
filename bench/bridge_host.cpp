// Runs the real main window, hidden, as a relay for benchmarks: it enters the endpoint,
// opens the bridge with its button and, when asked, starts recording the traffic log.
//
//   bridge_host --folder DIR --listen-port L --panel-port P [--log]
//
// DIR stands for the executable's folder (settings, logs). Prints "ready" once the panel
// connection is up, and runs until terminated.

#include "app/Bridge.h"
#include "platform/AppPaths.h"
#include "platform/Application.h"
#include "platform/Sockets.h"
#include "platform/TerminationSignals.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

namespace {
QString option(const QStringList& arguments, const QString& name)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    AppPaths::SetExeNameForTesting(option(arguments, "--folder") + "/corvantis");

    QuitOnTerminationSignals(&application);

    TForm1 form;
    Form1 = &form;
    form.FormCreate();
    form.ServerPortTCP->setText(option(arguments, "--listen-port"));
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(option(arguments, "--panel-port"));
    if (arguments.contains("--log"))
        form.LogClick();
    form.ConectaClick();

    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (form.RemoteClient->Active()) {
            readiness.stop();
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    readiness.start(10);
    application.exec();
    Form1 = nullptr;
    return 0;
}
