// The command line as a user types it: help and version without a window, an unknown option
// refused with the usage, no display reported in one line, and everything else ignored.

#include "support/Command.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// The folder comes from the environment, which the test run has to set. With the variable unset
// the path becomes /corvantis.
QString builtProgram()
{
    return qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis";
}

// A display name no X server answers to: the lowest number with neither socket nor lock.
QByteArray unusedDisplay()
{
    // The loop has no upper bound and ends at the first free number. With a lock file for 900 and
    // nothing for 901, the result is ":901". A lock left without a server counts as in use too.
    for (int number = 900;; ++number) {
        const QString n = QString::number(number);
        if (!QFile::exists("/tmp/.X11-unix/X" + n) && !QFile::exists("/tmp/.X" + n + "-lock"))
            return ":" + n.toUtf8();
    }
}
} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void answeredWithoutWindow_data();
    void answeredWithoutWindow();
    void withoutDisplayOneLineAndExitCodeOne_data();
    void withoutDisplayOneLineAndExitCodeOne();
    void otherArgumentsAreIgnored_data();
    void otherArgumentsAreIgnored();
};

void CommandLineTest::answeredWithoutWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray version = "Corvantis " CORVANTIS_VERSION "\n";
    // The usage names the program by the path it was started with, so the expected text is built
    // from the same path that runCommand gets.
    const QByteArray usage = "Usage: " + builtProgram().toLocal8Bit() + " [options]\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QByteArray();
    QTest::newRow("help among ignored words")
        << QStringList{"file.txt", "-h", "more"} << 0 << usage << QByteArray();
    QTest::newRow("unknown long option")
        << QStringList{"--bogus"} << 2 << QByteArray() << "Unknown option 'bogus'.\n\n" + usage;
    // The unknown option comes first and wins over the valid --version after it: exit code 2, and
    // nothing on standard output.
    QTest::newRow("unknown short option")
        << QStringList{"-x", "--version"} << 2 << QByteArray() << "Unknown option 'x'.\n\n" + usage;
    // The option belongs to Qt and takes a value. As the last argument it has none, which is
    // refused like an unknown option.
    QTest::newRow("Qt option without its value") << QStringList{"-style"} << 2 << QByteArray()
                                                 << "Missing value after '-style'.\n\n" + usage;
}

void CommandLineTest::answeredWithoutWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // No display at all: an answer that tried to open a window would fail.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Forcing xcb keeps an inherited platform setting, such as offscreen, from letting the program
    // open a window without a display.
    environment.insert("QT_QPA_PLATFORM", "xcb");

    const CommandRun run =
        runCommand(builtProgram(), arguments, {.environment = environment, .timeoutMs = 20000});
    QCOMPARE(run.exitCode, exitCode);
    // Only the beginning is compared, as the list of options follows the usage line. An empty
    // expected text matches every output, so the checks below demand real emptiness for it.
    QVERIFY2(run.out.startsWith(out), run.out.constData());
    QVERIFY2(run.err.startsWith(err), run.err.constData());
    if (out.isEmpty())
        QCOMPARE(run.out, QByteArray());
    if (err.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY(run.err.contains("-v, --version"));
    if (out.startsWith("Usage")) {
        QVERIFY(run.out.contains("-h, --help"));
        QVERIFY(run.out.contains("--hidden"));
    }
}

void CommandLineTest::withoutDisplayOneLineAndExitCodeOne_data()
{
    QTest::addColumn<QByteArray>("display");
    QTest::newRow("DISPLAY not set") << QByteArray();
    QTest::newRow("no server at DISPLAY") << unusedDisplay();
}

void CommandLineTest::withoutDisplayOneLineAndExitCodeOne()
{
    QFETCH(QByteArray, display);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // Removed in both rows, since an inherited DISPLAY would otherwise stay in force in the row
    // that sets none.
    environment.remove("DISPLAY");
    if (!display.isEmpty())
        environment.insert("DISPLAY", QString::fromLatin1(display));

    const CommandRun run =
        runCommand(builtProgram(), {}, {.environment = environment, .timeoutMs = 20000});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("corvantis: cannot open a display"), run.err.constData());
    // One line ending in all, and that at the very end, means exactly one line: a further message
    // from Qt would raise the count.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.endsWith('\n'));
    if (!display.isEmpty())
        QVERIFY(run.err.contains(display));
}

void CommandLineTest::otherArgumentsAreIgnored_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("words") << QStringList{"file.txt", "10001", "/tmp"};
    // After "--" even -h is an ordinary word, so the window opens and no help is printed.
    QTest::newRow("after end of options") << QStringList{"--", "--bogus", "-h"};
    QTest::newRow("Qt's own options") << QStringList{"-style", "Fusion", "-reverse"};
}

void CommandLineTest::otherArgumentsAreIgnored()
{
    QFETCH(QStringList, arguments);
    // Declared before the process, so it is destroyed after it: a check that fails early ends the
    // program first and then removes its folder.
    QTemporaryDir folder;
    // The program keeps its settings file beside itself. Running a copy in an empty folder means
    // that the corvantis.INI found below was written by this run.
    const QString program = folder.filePath("corvantis");
    QVERIFY(QFile::copy(builtProgram(), program));

    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForStarted());
    // The window is up and its settings ready to be written once it has run a while.
    QTest::qWait(2000);
    // Still running after the wait shows that none of the arguments was answered with a text and
    // an exit, or refused.
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    // SIGTERM has to lead to an orderly end, with exit code 0 and the settings saved, not to a
    // process cut off by the signal.
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFile::exists(folder.filePath("corvantis.INI")));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
