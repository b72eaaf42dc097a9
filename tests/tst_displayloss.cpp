// The display going away under the running program (the X server dies, the session crashes):
// what the user changed before is in the settings file afterwards.

#include "support/TestDisplay.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
const QStringList Tools = {QStringLiteral("Xvfb"), QStringLiteral("openbox"),
                           QStringLiteral("xdotool"), QStringLiteral("xprop")};
constexpr int WaitMilliseconds = 15000;

// False covers a tool that did not start, ran too long, crashed or returned an error. While the
// window is awaited, that simply means "try again".
bool xdotool(const TestDisplay& display, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(display.environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(WaitMilliseconds) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}
} // namespace

class DisplayLossTest : public QObject {
    Q_OBJECT

private slots:
    void typedPortSurvivesXServerEnd();
};

void DisplayLossTest::typedPortSurvivesXServerEnd()
{
    const QString missing = TestDisplay::missingTools(Tools);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    auto display = std::make_unique<TestDisplay>();
    QString failure;
    QVERIFY2(display->start(QSize(1024, 768), &failure), qPrintable(failure));
    QVERIFY2(display->startWindowManager(&failure), qPrintable(failure));
    // Declared before the process, so the process is destroyed first and the folder is not removed
    // under a running program.
    QTemporaryDir folder;
    const QString program = folder.filePath("corvantis");
    // A copy, because the settings file is written beside the executable and each run has to start
    // without one.
    QVERIFY(QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", program));
    QProcess process;
    QProcessEnvironment environment = display->environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());
    // The window has the focus, and its first field the caret.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // One command does both steps: the window found by the search is the one that
            // windowactivate acts on. It fails until the window exists, so success means that the
            // window is there and active.
            return xdotool(*display, {QStringLiteral("search"), QStringLiteral("--name"),
                                      QStringLiteral("^Corvantis Rev"),
                                      QStringLiteral("windowactivate"), QStringLiteral("--sync")});
        },
        WaitMilliseconds));
    // Four BackSpaces from the end leave the leading 1 of the port, and typing 2345 makes it
    // 12345.
    QVERIFY(xdotool(
        *display, {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                   QStringLiteral("End"), QStringLiteral("BackSpace"), QStringLiteral("BackSpace"),
                   QStringLiteral("BackSpace"), QStringLiteral("BackSpace"), QStringLiteral("2"),
                   QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
    // The keys must have reached the field before the server goes, or the old port would be saved.
    QTest::qWait(500);

    // The program gets no signal and no request to close; losing the display is all it can notice.
    display.reset();

    QVERIFY(process.waitForFinished(WaitMilliseconds));
    QFile settings(folder.filePath("corvantis.INI"));
    // A separate message tells a file that was not saved from one saved with the wrong port.
    QVERIFY2(settings.open(QIODevice::ReadOnly), "no settings file written");
    const QByteArray text = settings.readAll();
    // Matching the line endings too excludes a longer number or a longer key name.
    QVERIFY2(text.contains("\nServerPortTCP.Text=12345\n"), text.constData());
}

QTEST_GUILESS_MAIN(DisplayLossTest)
#include "tst_displayloss.moc"
