// The built program in an X session of the test's own with a window manager and no
// notification area, as a user starts it: started hidden, and outliving the display.

#include "support/Command.h"
#include "support/TestDisplay.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

namespace {
// Needed by every test here. init() skips a test where one of them is missing, instead of failing
// it.
const QStringList Tools = {QStringLiteral("Xvfb"), QStringLiteral("openbox"),
                           QStringLiteral("xdotool"), QStringLiteral("xprop"),
                           QStringLiteral("xwininfo")};
// The limit for one tool run, for the search for the window and for the program's own end.
constexpr int WaitMilliseconds = 15000;

// Runs a tool on the display to completion and returns its output, or nothing on failure.
std::optional<QByteArray> runOn(const TestDisplay& display, const QString& tool,
                                const QStringList& arguments)
{
    const CommandRun run = runCommand(
        tool, arguments, {.environment = display.environment(), .timeoutMs = WaitMilliseconds});
    // Output of a failed run is dropped, so a caller that only tests the optional also tests the
    // exit code.
    if (run.exitCode != 0)
        return std::nullopt;
    return run.out;
}

// The program's window, once it has one.
QString programWindow(const TestDisplay& display)
{
    QString window;
    const bool found = QTest::qWaitFor(
        [&] {
            const auto found = runOn(display, QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--name"),
                                      QStringLiteral("^Corvantis Rev")});
            // The search prints one window id to a line and the first is taken. A failed search
            // and an empty output both leave the id empty, which keeps the polling going.
            window = found ? QString::fromLatin1(found->trimmed().split('\n').first()) : QString();
            return !window.isEmpty();
        },
        WaitMilliseconds);
    return found ? window : QString();
}

// A copy of the program in a temporary folder of its own, with corvantis.INI beside it. A new copy
// starts without settings unless writeSettings() is called first. Declare it before the process
// that runs it, so that the process is destroyed first and the folder afterwards.
class ProgramCopy {
public:
    bool make()
    {
        return QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", path());
    }
    QString path() const { return m_folder.filePath("corvantis"); }
    bool writeSettings(const QByteArray& content) const
    {
        QFile file(m_folder.filePath("corvantis.INI"));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // A file that is missing or cannot be read gives an empty array, which the tests treat as
    // settings not saved.
    QByteArray settings() const
    {
        QFile file(m_folder.filePath("corvantis.INI"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void start(QProcess& process, const TestDisplay& display, const QStringList& arguments,
               const QString& scale = QString()) const
    {
        QProcessEnvironment environment = display.environment();
        // Without a scale the program gets the factor of the display's environment, if there is
        // one.
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.start(path(), arguments);
    }

private:
    QTemporaryDir m_folder;
};
} // namespace

class DesktopSessionTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void hiddenStartMinimizesEveryTime();
    void typedPortSurvivesXServerEnd();
    void scaleTwoKeepsDesignedClientArea();
    void shownAfterHiddenStartKeepsStoredPlace();

private:
    // Held by pointer so that a test can end the X server while the program still runs.
    std::unique_ptr<TestDisplay> m_display;
};

// Runs before each test function, and a skip or failure here keeps that function from running.
// Each test gets a display of its own, so windows and window manager state do not carry over.
void DesktopSessionTest::init()
{
    const QString missing = TestDisplay::missingTools(Tools);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_display = std::make_unique<TestDisplay>();
    QString failure;
    QVERIFY2(m_display->start(QSize(1024, 768), &failure), qPrintable(failure));
    QVERIFY2(m_display->startWindowManager(&failure), qPrintable(failure));
}

// The first start writes the settings that the later ones place the window by.
void DesktopSessionTest::hiddenStartMinimizesEveryTime()
{
    ProgramCopy program;
    QVERIFY(program.make());
    for (int start = 1; start <= 3; ++start) {
        QProcess process;
        program.start(process, *m_display, {QStringLiteral("--hidden")});
        QVERIFY(process.waitForStarted());
        const QString window = programWindow(*m_display);
        QVERIFY(!window.isEmpty());
        // Gives the window manager time to set the window's state: the window can be found by name
        // before it has been minimized.
        QTest::qWait(1500);

        const auto state = runOn(*m_display, QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")});
        QVERIFY(state);
        // WM_STATE is where a window manager records that a window is minimized. Without a
        // notification area, that is what a hidden start has to come to.
        QVERIFY2(state->contains("window state: Iconic"),
                 qPrintable(QStringLiteral("start %1: %2").arg(start).arg(*state)));
        stopProcess(process);
        // Stopping has to leave settings behind, because the next round starts the same copy and
        // reads them.
        QVERIFY(!program.settings().isEmpty());
    }
}

void DesktopSessionTest::typedPortSurvivesXServerEnd()
{
    ProgramCopy program;
    QVERIFY(program.make());
    QProcess process;
    program.start(process, *m_display, QStringList());
    QVERIFY(process.waitForStarted());
    // The window has the focus, and its first field the caret.
    const QString window = programWindow(*m_display);
    QVERIFY(!window.isEmpty());
    // With --sync the tool returns only once the window is active. The keys sent next go to
    // whatever window has the focus.
    QVERIFY(runOn(*m_display, QStringLiteral("xdotool"),
                  {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    // Four characters are taken from the end and 2345 is typed, so a five-digit port beginning
    // with 1 becomes 12345, the text looked for in the settings.
    QVERIFY(runOn(*m_display, QStringLiteral("xdotool"),
                  {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                   QStringLiteral("End"), QStringLiteral("BackSpace"), QStringLiteral("BackSpace"),
                   QStringLiteral("BackSpace"), QStringLiteral("BackSpace"), QStringLiteral("2"),
                   QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
    QTest::qWait(500);

    // Ends the X server under the running program. No signal is sent, so the program has to notice
    // the lost display, save what was typed and end by itself.
    m_display.reset();

    QVERIFY(process.waitForFinished(WaitMilliseconds));
    const QByteArray settings = program.settings();
    // The line endings in the searched text make it match the whole line, so 123456 would not
    // pass.
    QVERIFY2(settings.contains("\nServerPortTCP.Text=12345\n"), settings.constData());
}

// In the screen's pixels, the client area is the designed one at twice the size.
void DesktopSessionTest::scaleTwoKeepsDesignedClientArea()
{
    ProgramCopy program;
    QVERIFY(program.make());
    QProcess process;
    program.start(process, *m_display, QStringList(), QStringLiteral("2"));
    QVERIFY(process.waitForStarted());
    const QString window = programWindow(*m_display);
    QVERIFY(!window.isEmpty());
    // Past the time the window gives the window manager to draw the frame.
    QTest::qWait(1500);

    const auto info =
        runOn(*m_display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    QVERIFY(info);
    stopProcess(process);
    // Half of these is the designed area, 534 by 259. The tool measures the window itself and not
    // the frame drawn around it.
    QVERIFY2(info->contains("  Width: 1068\n") && info->contains("  Height: 518\n"),
             info->constData());
}

// Hidden in the notification area at start and shown later (here by starting it again), the
// window comes where the settings put it, not where the window manager would place a new one.
void DesktopSessionTest::shownAfterHiddenStartKeepsStoredPlace()
{
    // Only this test needs trayer, so it is looked for here and not in Tools: the others still run
    // without it.
    const QString missing = TestDisplay::missingTools({QStringLiteral("trayer")});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QString failure;
    // Provides the notification area that the session otherwise lacks, so the hidden start goes
    // there instead of minimizing.
    QVERIFY2(m_display->startClient(QStringLiteral("trayer"),
                                    {QStringLiteral("--edge"), QStringLiteral("top"),
                                     QStringLiteral("--align"), QStringLiteral("left"),
                                     QStringLiteral("--widthtype"), QStringLiteral("request"),
                                     QStringLiteral("--height"), QStringLiteral("32")},
                                    &failure),
             qPrintable(failure));
    ProgramCopy program;
    QVERIFY(program.make());
    // On the 1024 by 768 screen this place lies well inside: the window ends at 840 across and 490
    // down, clear of the 32-pixel strip at the top.
    QVERIFY(program.writeSettings("[Form1]\nTop=200\nLeft=300\nWidth=540\nHeight=290\n"));
    QProcess hidden;
    program.start(hidden, *m_display, {QStringLiteral("--hidden")});
    QVERIFY(hidden.waitForStarted());
    QVERIFY(!programWindow(*m_display).isEmpty());
    QTest::qWait(1500);

    QProcess again;
    program.start(again, *m_display, QStringList());
    // The second process has to end by itself, leaving the first one running with its window
    // shown.
    QVERIFY(again.waitForFinished(WaitMilliseconds));
    QTest::qWait(1500);
    stopProcess(hidden);

    // The place is read from what the program saved when it stopped. A window put elsewhere by the
    // window manager would have left other numbers there.
    const QByteArray settings = program.settings();
    QVERIFY2(settings.contains("\nTop=200\n") && settings.contains("\nLeft=300\n"),
             settings.constData());
}

// The test process itself needs no display: it starts the server and the program as separate
// processes.
QTEST_GUILESS_MAIN(DesktopSessionTest)
#include "tst_desktopsession.moc"
