// The built program as a user runs it, on an X server and window manager of the test's own,
// started and shut down on hostile files in its folder: FIFOs and links to /dev/zero as the
// settings or a language file, files past the size bound or just under it, invalid UTF-8, NUL
// bytes, ten thousand sections, markup, and listen addresses it cannot use. Every case must
// come up and end within its time, stay under a memory bound, show an error box exactly where
// one is due (dismissed with the keyboard, as a user does), and leave every file it did not
// mean to change exactly as it was. What each box says is checked on the window in process
// (tst_settings, tst_hostilefiles): a message box offers no way to read its text from outside.

#include "platform/IniFile.h"
#include "support/Command.h"
#include "support/HostileFiles.h"
#include "support/TestData.h"
#include "support/TestDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>

namespace {
const QStringList Tools = {QStringLiteral("Xvfb"), QStringLiteral("openbox"),
                           QStringLiteral("xdotool"), QStringLiteral("xprop")};
// Each step (coming up, a press and what it opens, shutting down) must end within this time.
constexpr int StepMilliseconds = 20000;
// The program needs well under 200 MB; a file read without bound took 4 GB.
constexpr qint64 MemoryBoundKiB = 400 * 1024;

const QString SettingsFile = QStringLiteral("corvantis.INI");
const QString ActiveLanguageFile = QStringLiteral("CorvantisLangSpanish.ini");
const QString OtherLanguageFile = QStringLiteral("CorvantisLangEnglish.ini");
const QString MainWindowName = QStringLiteral("^Corvantis Rev");

// Where the window's design puts the tool buttons a case presses, in its client area.
const QMap<QString, QPoint> ButtonCentres = {{QStringLiteral("Conecta"), {20, 22}},
                                             {QStringLiteral("BTLanguage"), {205, 22}}};

struct Node {
    QString name;
    NodeKind kind = NodeKind::Regular;
    QByteArray content;
};

struct HostileCase {
    QList<Node> nodes;
    // Tool buttons pressed once the window is up, in order.
    QStringList presses;
    // How many error boxes must come up: after the presses, and at shutdown.
    int errorBoxes = 0;
    // Whether shutdown writes the settings file; it must then read back and hold this line.
    bool settingsWritten = true;
    QByteArray keptLine;
};

// A settings file that cannot be written is reported at the end on the error output, in the
// program's language: it ends on a signal, and nobody may be left to answer a box.
bool reportsSettingsNotWritten(const QByteArray& output)
{
    static const QRegularExpression line(
        QStringLiteral("(^|\\n)corvantis: [^\\n]*corvantis\\.INI"));
    return line.match(QString::fromUtf8(output)).hasMatch();
}

QString freePortSettings()
{
    return QStringLiteral("[Form1]\nServerPortTCP.Text=%1\n").arg(closedPort());
}
} // namespace

Q_DECLARE_METATYPE(HostileCase)

namespace {

qint64 peakResidentKiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// One run of the program in its own folder on the test's display, watched from outside.
class WatchedProgram {
public:
    WatchedProgram(const QString& folder, const QString& display)
        : m_display(display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        m_program.start(folder + QStringLiteral("/corvantis"), QStringList());
    }
    ~WatchedProgram() { stopProcess(m_program); }

    bool started() { return m_program.waitForStarted(StepMilliseconds); }
    bool running() const { return m_program.state() == QProcess::Running; }
    qint64 pid() const { return m_program.processId(); }
    qint64 peakKiB() const { return m_peakKiB; }
    int errorBoxes() const { return m_errorBoxes; }
    QByteArray output() { return m_output += m_program.readAll(); }
    int exitCode() const { return m_program.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_program.exitStatus(); }

    // The visible windows of the program whose names match the pattern.
    QStringList windows(const QString& pattern)
    {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(pid()), QStringLiteral("--name"), pattern})
            .value_or(QString())
            .split('\n', Qt::SkipEmptyParts);
    }

    // Lets the program work until done() holds, reading and dismissing every error box on
    // the way; false if that takes longer than one step may.
    bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < StepMilliseconds) {
            if (running())
                m_peakKiB = std::max(m_peakKiB, peakResidentKiB(pid()));
            output();
            if (done())
                return true;
            if (running()) {
                for (const QString& box : windows(QStringLiteral("^ERROR$")))
                    dismiss(box);
            }
            m_program.waitForFinished(100);
        }
        return false;
    }

    bool press(const QString& window, QPoint point)
    {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QString::number(point.x()), QString::number(point.y()),
                     QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

    bool pressKey(const QString& window, const QString& key)
    {
        return tool(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                     QStringLiteral("key"), key})
            .has_value();
    }

    void terminate() { ::kill(pid_t(pid()), SIGTERM); }

private:
    // OK by the keyboard; a box that stays counts once all the same.
    void dismiss(const QString& box)
    {
        if (m_seenBoxes.contains(box))
            return;
        m_seenBoxes << box;
        ++m_errorBoxes;
        pressKey(box, QStringLiteral("Return"));
    }

    // Standard output of a tool run on the display; nothing if it failed.
    std::optional<QString> tool(const QString& program, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        const CommandRun run = runCommand(
            program, arguments, {.environment = environment, .timeoutMs = StepMilliseconds});
        if (run.exitCode != 0)
            return std::nullopt;
        return QString::fromUtf8(run.out);
    }

    QString m_display;
    QProcess m_program;
    QByteArray m_output;
    QStringList m_seenBoxes;
    int m_errorBoxes = 0;
    qint64 m_peakKiB = 0;
};
} // namespace

class HostileStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startAndShutdownOnHostileFiles_data();
    void startAndShutdownOnHostileFiles();
    void signalEndsShutdownWaitingForBox();

private:
    TestDisplay m_display;
};

void HostileStartTest::initTestCase()
{
    const QString missing = TestDisplay::missingTools(Tools);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QString failure;
    QVERIFY2(m_display.start(QSize(1024, 768), &failure), qPrintable(failure));
    QVERIFY2(m_display.startWindowManager(&failure), qPrintable(failure));
}

void HostileStartTest::startAndShutdownOnHostileFiles_data()
{
    QTest::addColumn<HostileCase>("hostile");

    const QByteArray settingsKeys = "[Form1]\nServerPortTCP.Text=12345\nCurrentLanguage=1\n";
    const QByteArray languageKeys = "[Panels]\nPanelItem1_0=L0\n[MessageBox]\nMsg2=M2\n";

    QTest::newRow("settings: FIFO")
        << HostileCase{{{SettingsFile, NodeKind::Fifo, {}}}, {}, 0, false, {}};
    QTest::newRow("settings: link to /dev/zero")
        << HostileCase{{{SettingsFile, NodeKind::LinkToDevZero, {}}}, {}, 0, false, {}};
    QTest::newRow("settings: folder")
        << HostileCase{{{SettingsFile, NodeKind::Folder, {}}}, {}, 0, false, {}};
    QTest::newRow("settings: past the bound") << HostileCase{
        {{SettingsFile, NodeKind::Regular, pastTheBound(settingsKeys)}}, {}, 0, false, {}};
    QTest::newRow("settings: just under 1 MiB")
        << HostileCase{{{SettingsFile, NodeKind::Regular, paddedTo(settingsKeys, 1048562)}},
                       {},
                       0,
                       true,
                       "ServerPortTCP.Text=12345"};
    QTest::newRow("settings: invalid UTF-8")
        << HostileCase{{{SettingsFile, NodeKind::Regular,
                         "\xff\xfe[\xc3\x28]\n\x80=\xe2\x82\n" + settingsKeys + "Top=\xf0\x28\n"}},
                       {},
                       0,
                       true,
                       "ServerPortTCP.Text=12345"};
    QTest::newRow("settings: NUL bytes")
        << HostileCase{{{SettingsFile, NodeKind::Regular,
                         bytesOf("[Form1]\nTop=\0\0\0\n\0[\0]\0=\0\n") + settingsKeys}},
                       {},
                       0,
                       true,
                       "ServerPortTCP.Text=12345"};
    QTest::newRow("settings: 10,000 sections")
        << HostileCase{{{SettingsFile, NodeKind::Regular, manySections(10000) + settingsKeys}},
                       {},
                       0,
                       true,
                       "ServerPortTCP.Text=12345"};
    QTest::newRow("settings: IPv6 listen address")
        << HostileCase{{{SettingsFile, NodeKind::Regular,
                         (freePortSettings() + "[Bridge]\nListenAddress=::\n").toUtf8()}},
                       {QStringLiteral("Conecta")},
                       1,
                       true,
                       "\nListenAddress=::\n"};
    QTest::newRow("settings: listen address of no interface")
        << HostileCase{{{SettingsFile, NodeKind::Regular,
                         (freePortSettings() + "[Bridge]\nListenAddress=192.0.2.1\n").toUtf8()}},
                       {QStringLiteral("Conecta")},
                       1,
                       true,
                       "\nListenAddress=192.0.2.1\n"};

    const QList<QPair<const char*, Node>> languageFiles = {
        {"FIFO", {ActiveLanguageFile, NodeKind::Fifo, {}}},
        {"link to /dev/zero", {ActiveLanguageFile, NodeKind::LinkToDevZero, {}}},
        {"folder", {ActiveLanguageFile, NodeKind::Folder, {}}},
        {"past the bound", {ActiveLanguageFile, NodeKind::Regular, pastTheBound(languageKeys)}},
        {"invalid UTF-8",
         {ActiveLanguageFile, NodeKind::Regular,
          "[Form1]\nConecta.Hint=\xff\xfe\xc3\nLog.Hint=\xe2\x82\n" + languageKeys}},
        {"NUL bytes",
         {ActiveLanguageFile, NodeKind::Regular,
          bytesOf("[Form1]\nConecta.Hint=a\0b\n\0\0\n") + languageKeys}},
        {"10,000 sections",
         {ActiveLanguageFile, NodeKind::Regular, manySections(10000) + languageKeys}},
        {"markup",
         {ActiveLanguageFile, NodeKind::Regular,
          "[Form1]\nRemoteIPLabel.Caption=<img src=\"/dev/zero\">\nConecta.Hint=<b>x</b>"
          "<img src=\"/dev/zero\">\n[Panels]\nPanelItem1_1=<img src=\"/dev/zero\">\n"}},
    };
    for (const auto& [name, node] : languageFiles) {
        QTest::addRow("active language: %s", name)
            << HostileCase{{node}, {}, 0, true, "CurrentLanguage=0"};
    }
    for (NodeKind kind : {NodeKind::Fifo, NodeKind::LinkToDevZero}) {
        QTest::addRow("language button, other language: %s",
                      kind == NodeKind::Fifo ? "FIFO" : "link to /dev/zero")
            << HostileCase{{{OtherLanguageFile, kind, {}}},
                           {QStringLiteral("BTLanguage")},
                           0,
                           true,
                           "CurrentLanguage=0"};
    }
}

void HostileStartTest::startAndShutdownOnHostileFiles()
{
    QFETCH(HostileCase, hostile);

    QTemporaryDir folder;
    const QDir dist(qEnvironmentVariable("CORVANTIS_DIST_DIR"));
    QVERIFY(QFile::copy(dist.filePath(QStringLiteral("corvantis")), folder.filePath("corvantis")));
    for (const QString& language :
         dist.entryList({QStringLiteral("CorvantisLang*.ini")}, QDir::Files)) {
        bool replaced = false;
        for (const Node& node : hostile.nodes)
            replaced = replaced || node.name == language;
        if (!replaced)
            QVERIFY(QFile::copy(dist.filePath(language), folder.filePath(language)));
    }
    for (const Node& node : hostile.nodes)
        QVERIFY(placeNode(folder.filePath(node.name), node.kind, node.content));
    FolderSnapshot before = snapshotOf(folder.path());
    if (hostile.settingsWritten)
        before.remove(SettingsFile);

    WatchedProgram run(folder.path(), m_display.name());
    QVERIFY(run.started());
    QString mainWindow;
    const bool cameUp = run.waitUntil([&] {
        mainWindow = run.windows(MainWindowName).value(0);
        return !mainWindow.isEmpty() || !run.running();
    });
    QVERIFY2(cameUp, qPrintable("the window does not come up; windows: " +
                                run.windows(QStringLiteral(".")).join(u' ') +
                                "; output: " + QString::fromLocal8Bit(run.output())));
    QVERIFY2(run.running(), run.output().constData());

    for (const QString& button : hostile.presses) {
        QVERIFY(run.press(mainWindow, ButtonCentres.value(button)));
        if (button == QLatin1String("BTLanguage")) {
            // The dialog must come up with its list, and go again on Escape.
            QString dialog;
            QVERIFY2(run.waitUntil([&] {
                const QStringList shown = run.windows(QStringLiteral("."));
                for (const QString& window : shown)
                    dialog = window != mainWindow ? window : dialog;
                return !dialog.isEmpty();
            }),
                     "the language dialog does not come up");
            QVERIFY(run.pressKey(dialog, QStringLiteral("Escape")));
            QVERIFY(
                run.waitUntil([&] { return !run.windows(QStringLiteral(".")).contains(dialog); }));
        } else {
            QVERIFY(run.waitUntil([&] { return run.errorBoxes() >= 1; }));
        }
    }

    run.terminate();
    QVERIFY2(run.waitUntil([&] { return !run.running(); }), "the program does not end");
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(run.peakKiB() < MemoryBoundKiB, qPrintable(QString::number(run.peakKiB())));

    QCOMPARE(run.errorBoxes(), hostile.errorBoxes);
    QCOMPARE(reportsSettingsNotWritten(run.output()), !hostile.settingsWritten);

    FolderSnapshot after = snapshotOf(folder.path());
    if (hostile.settingsWritten) {
        const QString settingsPath = folder.filePath(SettingsFile);
        QVERIFY(QFileInfo(settingsPath).isFile());
        QVERIFY(QFileInfo(settingsPath).size() <= TIniFile::MaxFileSize);
        QVERIFY(after.take(SettingsFile).contains(hostile.keptLine));
        // Read again as the next start would.
        QVERIFY(TIniFile(settingsPath).ReadString("Form1", "Width", QString()).toInt() > 0);
    }
    QCOMPARE(after.keys(), before.keys());
    for (const QString& name : before.keys())
        QVERIFY2(after.value(name) == before.value(name), qPrintable(name + " changed"));
}

// The user closes the program, whose settings cannot be written: the box says so and waits.
// The session then ends before anyone answers it, and its signal must end the program.
void HostileStartTest::signalEndsShutdownWaitingForBox()
{
    QTemporaryDir folder;
    const QDir dist(qEnvironmentVariable("CORVANTIS_DIST_DIR"));
    QVERIFY(QFile::copy(dist.filePath(QStringLiteral("corvantis")), folder.filePath("corvantis")));
    QVERIFY(placeNode(folder.filePath(SettingsFile), NodeKind::Folder));

    WatchedProgram run(folder.path(), m_display.name());
    QVERIFY(run.started());
    QString mainWindow;
    QVERIFY(QTest::qWaitFor(
        [&] {
            mainWindow = run.windows(MainWindowName).value(0);
            return !mainWindow.isEmpty();
        },
        StepMilliseconds));
    QVERIFY(run.pressKey(mainWindow, QStringLiteral("alt+F4")));
    QVERIFY2(QTest::qWaitFor([&] { return !run.windows(QStringLiteral("^ERROR$")).isEmpty(); },
                             StepMilliseconds),
             "no box says that the settings were not written");

    run.terminate();
    QVERIFY2(QTest::qWaitFor([&] { return !run.running(); }, StepMilliseconds),
             "the program does not end");
    QVERIFY(reportsSettingsNotWritten(run.output()));
}

QTEST_GUILESS_MAIN(HostileStartTest)
#include "tst_hostilestart.moc"
