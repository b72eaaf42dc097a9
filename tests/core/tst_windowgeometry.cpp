// The main window's placement under a real window manager: the test starts an X server of its
// own with openbox, runs the built program on it as a process in a folder of its own, measures
// the window as the X server and the window manager report it, and presses the window's button
// and title bar with real pointer events from xdotool.

#include "platform/IniFile.h"
#include "support/Command.h"
#include "support/TestDisplay.h"

#include <QDir>
#include <QFile>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>

namespace {
const QStringList Tools = {QStringLiteral("Xvfb"), QStringLiteral("openbox"),
                           QStringLiteral("xwininfo"), QStringLiteral("xprop"),
                           QStringLiteral("xdotool")};
// The test display is started at this size. No panel takes part of it, so a maximized window is
// expected to cover exactly this rectangle, frame included.
const QRect Screen(0, 0, 1280, 1024);
// The size inside the window manager's frame. Outer sizes are derived from it by adding the
// measured frame, whose thickness is up to the window manager.
const QSize DesignClientSize(534, 259);
constexpr int WaitMilliseconds = 15000;
// Longer than the window could take to reach its final size after it first appears.
constexpr int SettleMilliseconds = 800;
// A window of the designed size takes some tens of MiB; one sized from a hostile file, hundreds.
constexpr qint64 MemoryBoundKiB = 256 * 1024;
// Stands for a position the window manager chooses.
const QPoint AnyPlace(-1, -1);

// What the X server and the window manager report about the program's window.
struct WindowView {
    QRect client;
    QMargins frame;
    bool maximized = false;

    // The rectangle with title bar and borders, the form in which the settings file keeps the
    // placement. A client area of 534x259 at (10, 30) with margins of 1 left, 20 top, 1 right and
    // 5 bottom gives 536x284 at (9, 10).
    QRect outer() const { return client.marginsAdded(frame); }
};

// Expects the pattern to have one capturing group of digits. Output of a tool that failed is empty
// and gives -1, which then fails the caller's comparison instead of passing as a measured value.
int firstNumber(const QString& text, const QString& pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}
} // namespace

// The cases share one display, one folder and one process object. A case usually goes through
// startProgram(), measures with view(), ends the program with endProgram() and then compares what
// storedPlacement() finds in the settings file. That order matters: view() needs the window id
// found by the start, and the file is checked once the program has exited.
class WindowGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartShowsDesignedClientArea();
    void restartGivesSameWindow();
    void monitorButtonSetsOuterHeights();
    void storedMaximizedStateMaximizes_data();
    void storedMaximizedStateMaximizes();
    void storedPositionIsApplied_data();
    void storedPositionIsApplied();
    void storedPlacementIsFittedToScreen_data();
    void storedPlacementIsFittedToScreen();
    void cleanup();
    void cleanupTestCase();

private:
    // Runs an X client to completion on the test's display and returns what it printed.
    QString tool(const QString& name, const QStringList& arguments) const;
    QProcessEnvironment displayEnvironment() const;
    // Starts the program in the folder with the given settings file (none if empty) and waits
    // until its window is shown and has settled.
    bool startProgram(const QByteArray& settings);
    // Ends the program as the system's shutdown does; returns its exit code, -1 after a crash.
    int endProgram();
    std::optional<QString> visibleWindow() const;
    WindowView view() const;
    bool clickAt(QPoint point, int clicks = 1) const;
    QRect storedPlacement() const;
    qint64 residentKiB() const;

    // Members are destroyed in reverse order, so the process goes before the folder it runs in and
    // the display it draws on. Keep this order when adding members.
    TestDisplay m_display;
    QTemporaryDir m_folder;
    // Reused by all starts. QProcess refuses to start while it is still running, so a case has to
    // end one run before it begins the next.
    QProcess m_program;
    // The X window id as xdotool prints it. It is set anew by startProgram() and means nothing
    // once that run has ended.
    QString m_window;
    // The window as it first appeared, before any later correction.
    WindowView m_firstView;
};

// The exit status is not looked at: a tool that fails or cannot start yields whatever it printed,
// often an empty string, and the callers treat text without a match as "not there".
QString WindowGeometryTest::tool(const QString& name, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment());
    process.start(name, arguments);
    process.waitForFinished(WaitMilliseconds);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QProcessEnvironment WindowGeometryTest::displayEnvironment() const
{
    QProcessEnvironment environment = m_display.environment();
    // Replaces any platform already named in the environment. With an offscreen platform, for
    // example, there would be no X window for the tools to find.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

void WindowGeometryTest::initTestCase()
{
    const QString missing = TestDisplay::missingTools(Tools);
    // Skipping here, in initTestCase(), skips all test functions, so a machine without the tools
    // reports a skip and not a failure.
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(m_folder.isValid());
    // The program runs from a copy because its settings file lies beside it: the cases can replace
    // that file freely without touching the build's output. QFile::copy() keeps the permissions,
    // so the copy stays executable.
    const QString program = m_folder.filePath(QStringLiteral("corvantis"));
    QVERIFY(QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", program));

    QString failure;
    // The display has to be up before the window manager, which connects to it as a client.
    QVERIFY2(m_display.start(Screen.size(), &failure), qPrintable(failure));
    QVERIFY2(m_display.startWindowManager(&failure), qPrintable(failure));
}

// A case that failed half-way leaves its program running.
void WindowGeometryTest::cleanup()
{
    // Runs after each data row too, so the next row finds the shared process object idle. After a
    // case that passed, the program has already ended.
    stopProcess(m_program);
}

void WindowGeometryTest::cleanupTestCase()
{
    stopProcess(m_program);
}

// Returns false if the file cannot be written, the process does not start, no window shows in
// time, or the program exits while settling. It may leave the program running in that case;
// cleanup() then stops it.
bool WindowGeometryTest::startProgram(const QByteArray& settings)
{
    const QString settingsPath = m_folder.filePath(QStringLiteral("corvantis.INI"));
    // The previous run saved its placement here. Without the removal, a start with empty settings
    // would pick that up and not be a first start.
    QFile::remove(settingsPath);
    if (!settings.isEmpty()) {
        // The file object lives in this block alone, so it is flushed and closed before the
        // program starts and reads the file.
        QFile file(settingsPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            return false;
    }
    m_program.setProcessEnvironment(displayEnvironment());
    // Nobody reads the program's output. Left as pipes, it could fill them and stall the program
    // while the test blocks on another process.
    m_program.setStandardOutputFile(QProcess::nullDevice());
    m_program.setStandardErrorFile(QProcess::nullDevice());
    m_program.start(m_folder.filePath(QStringLiteral("corvantis")), QStringList());
    if (!m_program.waitForStarted(WaitMilliseconds))
        return false;
    const auto shown = [this] {
        const std::optional<QString> window = visibleWindow();
        if (window)
            m_window = *window;
        return window.has_value();
    };
    // Polls with a fresh xdotool search each time and handles events in between. The last
    // successful search has left its id in m_window, which view() needs next.
    if (!QTest::qWaitFor(shown, WaitMilliseconds))
        return false;
    // Taken before the settling time, so that a window which appears wrong and corrects itself can
    // still be told from one that was right at once.
    m_firstView = view();
    QTest::qWait(SettleMilliseconds);
    return m_program.state() == QProcess::Running;
}

// Call it only while the program runs: processId() is 0 otherwise, and kill() with 0 signals the
// test's own process group. An exit code of 0 also shows that the program handles SIGTERM, since a
// process killed by the signal counts as crashed and gives -1.
int WindowGeometryTest::endProgram()
{
    ::kill(pid_t(m_program.processId()), SIGTERM);
    if (!m_program.waitForFinished(WaitMilliseconds)) {
        stopProcess(m_program);
        return -1;
    }
    return m_program.exitStatus() == QProcess::NormalExit ? m_program.exitCode() : -1;
}

std::optional<QString> WindowGeometryTest::visibleWindow() const
{
    const QString found =
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
              QStringLiteral("^Corvantis Rev\\. 1\\.0\\.1$")})
            .trimmed();
    // Succeeds on exactly one match. xdotool prints one id per line, so a line break left after
    // trimming means several windows; the polling in startProgram() then tries again.
    if (found.isEmpty() || found.contains(QLatin1Char('\n')))
        return std::nullopt;
    return found;
}

// The two tools run one after the other, so the result is no single snapshot: while the window is
// changing, geometry and state may belong to different moments. Cases that wait for a change
// therefore call it repeatedly.
WindowView WindowGeometryTest::view() const
{
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m_window});
    const QString properties = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), m_window,
                                                              QStringLiteral("_NET_FRAME_EXTENTS"),
                                                              QStringLiteral("_NET_WM_STATE")});
    WindowView result;
    // These coordinates are relative to the screen and refer to the client area without its frame.
    // The patterns accept a minus sign because a window can lie partly off the screen.
    result.client = QRect(firstNumber(info, QStringLiteral("Absolute upper-left X:\\s*(-?\\d+)")),
                          firstNumber(info, QStringLiteral("Absolute upper-left Y:\\s*(-?\\d+)")),
                          firstNumber(info, QStringLiteral("Width:\\s*(\\d+)")),
                          firstNumber(info, QStringLiteral("Height:\\s*(\\d+)")));
    const QRegularExpressionMatch extents =
        QRegularExpression(QStringLiteral("_NET_FRAME_EXTENTS\\(CARDINAL\\) = (\\d+), (\\d+), "
                                          "(\\d+), (\\d+)"))
            .match(properties);
    // Without the property the frame stays zero and outer() equals the client area. QMargins takes
    // left, top, right, bottom, hence the swapped groups: "1, 1, 20, 5" becomes left 1, top 20,
    // right 1, bottom 5.
    if (extents.hasMatch()) {
        // The property lists left, right, top, bottom.
        result.frame = QMargins(extents.captured(1).toInt(), extents.captured(3).toInt(),
                                extents.captured(2).toInt(), extents.captured(4).toInt());
    }
    // Both directions are required; a window stretched in one direction alone does not count as
    // maximized.
    result.maximized = properties.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                       properties.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ"));
    return result;
}

// Takes screen coordinates. The 80 ms between repeated clicks are short enough for two of them to
// make a double click. Success means that xdotool sent the events, not that the window has
// reacted, so callers wait for the effect themselves.
bool WindowGeometryTest::clickAt(QPoint point, int clicks) const
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment());
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(point.x()),
                   QString::number(point.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                   QString::number(clicks), QStringLiteral("--delay"), QStringLiteral("80"),
                   QStringLiteral("1")});
    return process.waitForFinished(WaitMilliseconds) && process.exitCode() == 0;
}

// A missing key shows as -1. The size read here includes the frame, so compare it with outer(),
// not with the client area.
QRect WindowGeometryTest::storedPlacement() const
{
    const TIniFile ini(m_folder.filePath(QStringLiteral("corvantis.INI")));
    const QString section = QStringLiteral("Form1");
    return QRect(ini.ReadInteger(section, QStringLiteral("Left"), -1),
                 ini.ReadInteger(section, QStringLiteral("Top"), -1),
                 ini.ReadInteger(section, QStringLiteral("Width"), -1),
                 ini.ReadInteger(section, QStringLiteral("Height"), -1));
}

// Gives -1 if the process is gone or its status has no VmRSS line, which the caller's check for a
// positive value catches.
qint64 WindowGeometryTest::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_program.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    return firstNumber(QString::fromLatin1(status.readAll()), QStringLiteral("VmRSS:\\s*(\\d+)"));
}

void WindowGeometryTest::firstStartShowsDesignedClientArea()
{
    QVERIFY(startProgram(QByteArray()));

    const WindowView settled = view();
    QCOMPARE(m_firstView.client.size(), DesignClientSize);
    QCOMPARE(settled.client.size(), DesignClientSize);
    // Proves that the window manager decorates the window. Without a frame, outer and client
    // rectangles would be equal and the comparison with the stored placement could not tell them
    // apart.
    QVERIFY(!settled.frame.isNull());
    QVERIFY(!settled.maximized);

    QCOMPARE(endProgram(), 0);
    QCOMPARE(storedPlacement(), settled.outer());
}

void WindowGeometryTest::restartGivesSameWindow()
{
    QVERIFY(startProgram(QByteArray()));
    const WindowView first = view();
    QCOMPARE(endProgram(), 0);
    // Kept in memory because startProgram() deletes the file before it writes the given settings.
    const QByteArray settings = [this] {
        QFile file(m_folder.filePath(QStringLiteral("corvantis.INI")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // Two runs, each from the same settings, compared with the very first window. Were the stored
    // outer size applied to the client area, the window would come back larger by its frame.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(startProgram(settings));
        // The first view is compared as well, so a window that jumps into place after it appears
        // fails.
        QCOMPARE(m_firstView.outer(), first.outer());
        QCOMPARE(view().client, first.client);
        QCOMPARE(endProgram(), 0);
        QCOMPARE(storedPlacement(), first.outer());
    }
}

void WindowGeometryTest::monitorButtonSetsOuterHeights()
{
    QVERIFY(startProgram(QByteArray()));
    const WindowView start = view();
    // The monitor button's place in the client area never moves.
    const QPoint button = start.client.topLeft() + QPoint(384 + 89 / 2, 187 + 25 / 2);

    // The heights include the frame. The third click shows that the button goes on switching
    // between the two.
    for (int outerHeight : {500, 293, 500}) {
        QVERIFY(clickAt(button));
        // The resize happens some time after the click, so the height is polled; width and
        // position are checked once it has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(view().outer().height(), outerHeight, WaitMilliseconds);
        QCOMPARE(view().client.width(), DesignClientSize.width());
        QCOMPARE(view().outer().topLeft(), start.outer().topLeft());
    }
    QCOMPARE(endProgram(), 0);
    QCOMPARE(storedPlacement().height(), 500);
}

void WindowGeometryTest::storedMaximizedStateMaximizes_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QRect>("normal");

    // The stored 1920x1080 exceeds the 1280x1024 screen, so the size to return to is the screen's.
    QTest::newRow("one, larger than the screen")
        << QByteArray("[Form1]\nInitMax=1\nWidth=1920\nHeight=1080\n")
        << QRect(AnyPlace, Screen.size());
    // A value of 2 maximizes too, and the test expects it to be saved as 1.
    QTest::newRow("two, placed")
        << QByteArray("[Form1]\nInitMax=2\nTop=50\nLeft=60\nWidth=600\nHeight=400\n")
        << QRect(60, 50, 600, 400);
}

void WindowGeometryTest::storedMaximizedStateMaximizes()
{
    QFETCH(QByteArray, settings);
    QFETCH(QRect, normal);

    QVERIFY(startProgram(settings));
    QVERIFY(view().maximized);
    QCOMPARE(view().outer(), Screen);
    QCOMPARE(endProgram(), 0);
    const TIniFile ini(m_folder.filePath(QStringLiteral("corvantis.INI")));
    QCOMPARE(ini.ReadString(QStringLiteral("Form1"), QStringLiteral("InitMax"), QString()),
             QStringLiteral("1"));
    // What is saved is the rectangle to restore, not the maximized one: the second row must keep
    // 600x400 at (60, 50) although the window filled the screen when it ended.
    const QRect stored = storedPlacement();
    QCOMPARE(stored.size(), normal.size());
    if (normal.topLeft() != AnyPlace)
        QCOMPARE(stored, normal);

    // The next start is maximized again, and the title bar's double click restores the size
    // that the file keeps.
    QFile file(m_folder.filePath(QStringLiteral("corvantis.INI")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The argument is evaluated before the call, so the contents are read before startProgram()
    // removes the file.
    QVERIFY(startProgram(file.readAll()));
    const WindowView maximized = view();
    QVERIFY(maximized.maximized);
    // Aims at the middle of the title bar, which lies above the client area: with a client top of
    // 20 and a top margin of 20, at y = 10.
    QVERIFY(clickAt(
        QPoint(maximized.client.center().x(), maximized.client.top() - maximized.frame.top() / 2),
        2));
    // The state and the geometry change separately, so each is waited for. The position is
    // compared after the size has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!view().maximized, WaitMilliseconds);
    QTRY_COMPARE_WITH_TIMEOUT(view().outer().size(), normal.size(), WaitMilliseconds);
    if (normal.topLeft() != AnyPlace)
        QCOMPARE(view().outer(), normal);
    QCOMPARE(endProgram(), 0);
}

void WindowGeometryTest::storedPositionIsApplied_data()
{
    QTest::addColumn<QPoint>("position");

    // Zero has to count as a stored position and not as a missing one.
    QTest::newRow("top left corner") << QPoint(0, 0);
    QTest::newRow("inside the screen") << QPoint(500, 300);
}

void WindowGeometryTest::storedPositionIsApplied()
{
    QFETCH(QPoint, position);

    // The position is that of the frame's corner. The row (500, 300) becomes Top=300 and Left=500.
    const QByteArray settings =
        QStringLiteral("[Form1]\nTop=%1\nLeft=%2\n").arg(position.y()).arg(position.x()).toLatin1();
    QVERIFY(startProgram(settings));
    QCOMPARE(view().outer().topLeft(), position);
    QCOMPARE(view().client.size(), DesignClientSize);
    QCOMPARE(endProgram(), 0);
    QCOMPARE(storedPlacement().topLeft(), position);
}

void WindowGeometryTest::storedPlacementIsFittedToScreen_data()
{
    QTest::addColumn<QByteArray>("settings");
    // An empty size stands for the designed one, frame included.
    QTest::addColumn<QSize>("outerSize");
    QTest::addColumn<QPoint>("position");

    const QSize design;
    // Absurd sizes, too large or not positive, are dropped for the designed one, while a
    // moderately oversized 1500x1100 further down is cut to the screen.
    QTest::newRow("largest integers")
        << QByteArray("[Form1]\nWidth=2147483647\nHeight=2147483647\n") << design << AnyPlace;
    QTest::newRow("twelve thousand")
        << QByteArray("[Form1]\nWidth=12000\nHeight=12000\n") << design << AnyPlace;
    QTest::newRow("smallest integers")
        << QByteArray("[Form1]\nWidth=-2147483648\nHeight=-2147483648\n") << design << AnyPlace;
    QTest::newRow("zero") << QByteArray("[Form1]\nWidth=0\nHeight=0\n") << design << AnyPlace;
    QTest::newRow("smaller than designed, as the user left it")
        << QByteArray("[Form1]\nWidth=402\nHeight=225\n") << QSize(402, 225) << AnyPlace;
    QTest::newRow("far smaller than designed")
        << QByteArray("[Form1]\nTop=20\nLeft=30\nWidth=300\nHeight=100\n") << QSize(300, 100)
        << QPoint(30, 20);
    // Once cut to the full screen, the window fits at no other corner than (0, 0), whatever was
    // stored.
    QTest::newRow("larger than the screen")
        << QByteArray("[Form1]\nTop=10\nLeft=10\nWidth=1500\nHeight=1100\n") << Screen.size()
        << QPoint(0, 0);
    QTest::newRow("corner at the largest integers")
        << QByteArray("[Form1]\nTop=2147483647\nLeft=2147483647\n") << design << AnyPlace;
    QTest::newRow("corner at the smallest integers")
        << QByteArray("[Form1]\nTop=-2147483648\nLeft=-2147483648\n") << design << AnyPlace;
    // The right edge would be at 1000 + 600 = 1600 and the bottom at 900 + 400 = 1300. The window
    // is moved, not shrunk, to (680, 624).
    QTest::newRow("partly past the bottom right")
        << QByteArray("[Form1]\nTop=900\nLeft=1000\nWidth=600\nHeight=400\n") << QSize(600, 400)
        << QPoint(1280 - 600, 1024 - 400);
    QTest::newRow("partly above the top left")
        << QByteArray("[Form1]\nTop=-500\nLeft=-300\n") << design << QPoint(0, 0);
}

void WindowGeometryTest::storedPlacementIsFittedToScreen()
{
    QFETCH(QByteArray, settings);
    QFETCH(QSize, outerSize);
    QFETCH(QPoint, position);

    QVERIFY(startProgram(settings));
    const WindowView settled = view();
    // A default QSize is empty and selects the designed size. It is grown by the frame measured in
    // this run, so the case does not depend on the window manager's theme.
    const QSize expectedSize =
        outerSize.isEmpty() ? DesignClientSize.grownBy(settled.frame) : outerSize;
    QCOMPARE(settled.outer().size(), expectedSize);
    QVERIFY2(Screen.contains(settled.outer()), "the window is not within the screen");
    if (position != AnyPlace)
        QCOMPARE(settled.outer().topLeft(), position);
    // Measured while the program still runs. At four bytes a pixel, one buffer of 12000x12000
    // would take about 549 MiB, well past the bound.
    const qint64 resident = residentKiB();
    QVERIFY(resident > 0);
    QVERIFY2(resident < MemoryBoundKiB, qPrintable(QStringLiteral("%1 KiB").arg(resident)));
    QCOMPARE(endProgram(), 0);
    // The file must now hold the fitted placement, so the bad values do not survive to another
    // start.
    QCOMPARE(storedPlacement(), settled.outer());
}

// The test itself opens no window and needs no display before it has started its own.
QTEST_GUILESS_MAIN(WindowGeometryTest)
#include "tst_windowgeometry.moc"
