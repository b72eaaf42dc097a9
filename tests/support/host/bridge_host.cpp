// Runs the real main window as a relay process for the reliability tests and the
// benchmarks: it enters the endpoint, opens the bridge with its button and, when asked,
// starts recording the traffic log. By default the window is never shown, on the offscreen
// platform.
//
//   bridge_host --folder DIR --listen-port L --panel-port P [--panel-address A] [--log]
//               [--reopen] [--flow HIGH,CAP,STALL_MS[,RECEIVER_MS]] [--window shown|pane|hidden]
//
// --window shows the window on the display the environment names, as a person would see it:
// "pane" with the traffic monitor shown too, "hidden" sent away with the hide button once
// shown (minimized where no notification area exists). The bridge opens once the window
// has settled on screen.
//
// DIR stands for the executable's folder (settings, logs). Prints "ready" the first time
// the panel connection is up and "connected" every later time; "recording stopped lost=N
// REASON" when a recording fails. --reopen presses Conecta
// again a second after the bridge closed. --flow replaces the flow-control limits.
//
// Every line "stats" on standard input is answered with one line of figures:
//   stats lag=MS clients=N open=0|1 connected=0|1 queued=BYTES peakQueued=BYTES
// lag is the longest event-loop delay of a 10 ms timer, peakQueued the most bytes waiting in
// the bridge's send queues at a tick, both since the previous "stats". The timer starts with
// the first "stats", so that a host nobody asks costs no wake-ups of its own.

#include "platform/AppPaths.h"
#include "platform/Sockets.h"
#include "platform/TerminationSignals.h"
#include "traffic/TrafficLog.h"
#include "window/app/Bridge.h"
#include "window/platform/Application.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr int tickMilliseconds = 10;

QString option(const QStringList& arguments, const QString& name, const QString& fallback = {})
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : fallback;
}

void printLine(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool applyFlowLimits(TForm1& form, const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 3 && parts.size() != 4)
        return false;
    FlowLimits limits;
    bool ok[4] = {true, true, true, true};
    limits.highWater = parts[0].toLongLong(&ok[0]);
    limits.queueCap = parts[1].toLongLong(&ok[1]);
    limits.stallTime = std::chrono::milliseconds(parts[2].toLongLong(&ok[2]));
    if (parts.size() == 4)
        limits.halfCloseLinger = std::chrono::milliseconds(parts[3].toLongLong(&ok[3]));
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
        return false;
    form.session().setFlowLimits(limits);
    return true;
}

// The figures the "stats" command reports, gathered on every tick.
class Watch {
public:
    explicit Watch(const TForm1& form)
        : m_form(form)
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
    }

    QByteArray report()
    {
        if (!m_tick.isActive()) {
            m_tick.start(tickMilliseconds);
            m_sinceTick.start();
        }
        const QByteArray line = QStringLiteral("stats lag=%1 clients=%2 open=%3 connected=%4 "
                                               "queued=%5 peakQueued=%6")
                                    .arg(m_peakLag)
                                    .arg(m_form.session().clientCount())
                                    .arg(m_form.bridge().isOpen())
                                    .arg(m_form.session().panelLinkUp())
                                    .arg(m_form.session().queuedBytes())
                                    .arg(m_peakQueued)
                                    .toLatin1();
        m_peakLag = 0;
        m_peakQueued = 0;
        return line;
    }

private:
    void tick()
    {
        m_peakLag = qMax(m_peakLag, m_sinceTick.restart() - tickMilliseconds);
        m_peakQueued = qMax(m_peakQueued, m_form.session().queuedBytes());
    }

    const TForm1& m_form;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    qint64 m_peakLag = 0;
    qint64 m_peakQueued = 0;
};

// Lets the window system and the window manager finish taking the window in (mapping,
// decorations, the first paints), so that the traffic meets a window as it stands on screen.
void waitUntilSettled(TForm1& form)
{
    QElapsedTimer waited;
    waited.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    waited.restart();
    while (waited.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void showWindow(TForm1& form, const QString& mode)
{
    form.show();
    if (mode == "pane")
        form.VentanaLogClick();
    waitUntilSettled(form);
    // A window sent away while the window manager is still taking it in comes back by itself
    // (openbox restores it), so it is sent away once it has settled.
    if (mode == "hidden")
        form.BHideClick();
}
} // namespace

int main(int argc, char** argv)
{
    const QString windowMode = [&] {
        for (int i = 1; i + 1 < argc; ++i) {
            if (qstrcmp(argv[i], "--window") == 0)
                return QString::fromLocal8Bit(argv[i + 1]);
        }
        return QString();
    }();
    if (windowMode.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    AppPaths::SetExeNameForTesting(option(arguments, "--folder") + "/corvantis");

    QuitOnTerminationSignals(&application);

    TForm1 form;
    Form1 = &form;
    form.FormCreate();
    if (arguments.contains("--flow") && !applyFlowLimits(form, option(arguments, "--flow"))) {
        std::fprintf(stderr, "--flow takes HIGH,CAP,STALL_MS[,RECEIVER_MS]\n");
        return 2;
    }
    form.ServerPortTCP->setText(option(arguments, "--listen-port"));
    form.EDTCPDir->setEditText(option(arguments, "--panel-address", "127.0.0.1"));
    form.RemotePort->setText(option(arguments, "--panel-port"));
    if (!windowMode.isEmpty())
        showWindow(form, windowMode);
    if (arguments.contains("--log"))
        form.LogClick();
    form.ConectaClick();

    // Announced from the connection event itself, so that no polling wakes the host.
    bool announced = false;
    QObject::connect(&form.bridge(), &BridgeController::panelLinkUp, [&] {
        printLine(announced ? "connected" : "ready");
        announced = true;
    });

    QObject::connect(&form.bridge(), &BridgeController::recordingStopped,
                     [](const LogFailure& failure) {
                         printLine(QStringLiteral("recording stopped lost=%1 %2")
                                       .arg(failure.lostRecords)
                                       .arg(failure.reason)
                                       .toUtf8());
                     });

    QTimer reopen;
    reopen.setSingleShot(true);
    reopen.setInterval(1000);
    QObject::connect(&reopen, &QTimer::timeout, [&] {
        if (!form.bridge().isOpen())
            form.ConectaClick();
    });
    QTimer closedCheck;
    if (arguments.contains("--reopen")) {
        QObject::connect(&closedCheck, &QTimer::timeout, [&] {
            if (!form.bridge().isOpen() && !reopen.isActive())
                reopen.start();
        });
        closedCheck.start(100);
    }

    Watch watch(form);
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            commands.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, count).contains("stats"))
            printLine(watch.report());
    });

    application.exec();
    Form1 = nullptr;
    return 0;
}
