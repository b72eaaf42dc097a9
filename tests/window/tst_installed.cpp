// The installed layout: a copy installed into a read-only prefix reads its language files and
// manuals there and writes its settings and traffic logs only into the user's own folders.

#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "support/Command.h"
#include "support/FakeOpener.h"
#include "support/FormFixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>

namespace {
// Every entry under a folder with its size and time of change: what a write would alter.
QMap<QString, QString> snapshot(const QString& folder)
{
    // Keyed by path, so comparing two snapshots shows a file that was added, removed, resized or
    // rewritten. The folder itself is not an entry, only what lies beneath it, and permissions are
    // not recorded.
    QMap<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries.insert(info.filePath(), QString::number(info.size()) + QLatin1Char(' ') +
                                            info.lastModified().toString(Qt::ISODateWithMs));
    }
    return entries;
}

void setWritable(const QString& folder, bool writable)
{
    // On Unix Qt sets the owner's write bit if either the Owner or the User flag is present, so
    // both have to be cleared to take it away.
    const auto writeBits = QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator yields only what lies beneath the folder, so the folder is put in by hand. The
    // list is complete before the first permission changes.
    QStringList paths{folder};
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        const auto permissions = QFile::permissions(path);
        // Touches the write bits alone: 0755 becomes 0555 when taken away, and 0555 becomes 0775
        // when given, so the group's bit is set even if it was not set before.
        QFile::setPermissions(path, writable ? permissions | writeBits : permissions & ~writeBits);
    }
}

// A file that cannot be opened reads as empty, so callers check for content they expect and never
// for emptiness.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders as needed and replaces an existing file. A failure aborts the whole
// test program, because a case run without its input would report something misleading.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A user's home with its configuration, data, cache and run-time folders, all temporary.
class UserFolders {
public:
    // Only a path: neither this folder nor the configuration and data folders below it are made
    // here, so a test can tell whether the program made them.
    QString home() const { return m_dir.filePath("home"); }
    QString config() const { return m_dir.filePath("home/.config"); }
    QString data() const { return m_dir.filePath("home/.local/share"); }
    QString settingsFile() const { return config() + "/corvantis/corvantis.INI"; }

    // For a child process: a copy of this process's environment with the user folders replaced,
    // which leaves this process's own variables as they are.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : variables())
            environment.insert(name, value);
        return environment;
    }
    // Points this process's own user folders here (until the test case restores them).
    void applyToThisProcess() const
    {
        for (const auto& [name, value] : variables())
            qputenv(name.toUtf8(), value.toUtf8());
    }

private:
    // The one list both environment() and applyToThisProcess() draw on, so a child and this
    // process see the same folders. It also makes the run-time folder, which does no harm when
    // repeated.
    QList<std::pair<QString, QString>> variables() const
    {
        QDir().mkpath(m_dir.filePath("runtime"));
        // Qt expects the run-time folder to be open to its owner alone and warns about other
        // permissions.
        QFile::setPermissions(m_dir.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return {{"HOME", home()},
                {"XDG_CONFIG_HOME", config()},
                {"XDG_DATA_HOME", data()},
                {"XDG_CACHE_HOME", m_dir.filePath("home/.cache")},
                {"XDG_RUNTIME_DIR", m_dir.filePath("runtime")}};
    }

    // Deleted with this object. After applyToThisProcess() the variables go on naming the deleted
    // folders until another call or cleanupTestCase() replaces them, so the object must live as
    // long as the code that uses them.
    QTemporaryDir m_dir;
};
} // namespace

class InstalledTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void layoutFollowsWhereTheExecutableLies_data();
    void layoutFollowsWhereTheExecutableLies();
    void installedWindowReadsPrefixAndWritesUserFolders();
    void installedProgramRemembersSettingsInUserFolder();
    void captureExporterLiesBesideTheProgram();

private:
    // Runs the installed program until its window is up, then ends it as a session would.
    void runInstalledProgram(const UserFolders& user);

    // Removes the installed tree when the test object goes, which works only once the folders in
    // it are writable again.
    QTemporaryDir m_root;
    QString m_prefix;
    // The state right after installing, which later snapshots must equal.
    QMap<QString, QString> m_installed;
    // No value means the variable was not set at all, which is restored differently from one set
    // to an empty text.
    QMap<QString, std::optional<QByteArray>> m_savedEnvironment;
};

void InstalledTest::initTestCase()
{
    // Saved before any case can call applyToThisProcess(), which overwrites these same five
    // variables.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        m_savedEnvironment.insert(name, qEnvironmentVariableIsSet(name)
                                            ? std::optional<QByteArray>(qgetenv(name))
                                            : std::nullopt);

    m_prefix = m_root.filePath("prefix");
    // Installs the real build with CMake's own install step, so the test sees the layout users
    // get. The paths of CMake and of the build folder come from two environment variables that
    // must be set for the run.
    const CommandRun install = runCommand(
        qEnvironmentVariable("CORVANTIS_CMAKE"),
        {"--install", qEnvironmentVariable("CORVANTIS_BUILD_DIR"), "--prefix", m_prefix});
    QVERIFY2(install.exitCode == 0, install.err.constData());
    QVERIFY(QFile::exists(m_prefix + "/bin/corvantis"));
    setWritable(m_prefix, false);
    m_installed = snapshot(m_prefix);
}

void InstalledTest::cleanupTestCase()
{
    // Whatever the test did, the prefix must be exactly as installed.
    QCOMPARE(snapshot(m_prefix), m_installed);
    // Deleting a file needs write permission on the folder that holds it, so this has to come
    // before m_root is destroyed.
    setWritable(m_prefix, true);
    for (auto it = m_savedEnvironment.cbegin(); it != m_savedEnvironment.cend(); ++it) {
        if (it.value())
            qputenv(it.key().toUtf8(), *it.value());
        else
            qunsetenv(it.key().toUtf8());
    }
}

// An empty dataFolder marks a portable row, for which no shared folder is made. The second row
// shows that a folder named bin does not by itself make an installed copy.
void InstalledTest::layoutFollowsWhereTheExecutableLies_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("dataFolder");
    QTest::addColumn<bool>("installed");

    QTest::newRow("portable folder") << "dist/corvantis"
                                     << "" << false;
    QTest::newRow("portable folder named bin") << "bin/corvantis"
                                               << "" << false;
    QTest::newRow("installed") << "usr/bin/corvantis"
                               << "usr/share/corvantis" << true;
}

void InstalledTest::layoutFollowsWhereTheExecutableLies()
{
    QFETCH(QString, executable);
    QFETCH(QString, dataFolder);
    QFETCH(bool, installed);
    // Only folders are made here. No program file is needed, as the layout is worked out from the
    // name handed over and the folders around it.
    QTemporaryDir tree;
    const QString exePath = tree.filePath(executable);
    const QString exeFolder = QFileInfo(exePath).absolutePath() + '/';
    QVERIFY(QDir().mkpath(exeFolder));
    if (!dataFolder.isEmpty())
        QVERIFY(QDir().mkpath(tree.filePath(dataFolder)));
    UserFolders user;
    user.applyToThisProcess();

    AppPaths::SetExeNameForTesting(exePath);
    QCOMPARE(AppPaths::IsInstalled(), installed);
    if (installed) {
        QCOMPARE(AppPaths::DataFolder(), tree.filePath(dataFolder) + '/');
        QCOMPARE(AppPaths::SettingsFile(), user.settingsFile());
        // Nothing in this test makes the folder, so it can only come from the calls to AppPaths
        // above.
        QVERIFY(QFileInfo(user.config() + "/corvantis").isDir());
        QCOMPARE(AppPaths::LogFolder(), user.data() + "/corvantis/Log");
    } else {
        QCOMPARE(AppPaths::DataFolder(), exeFolder);
        QCOMPARE(AppPaths::SettingsFile(), exeFolder + "corvantis.INI");
        QCOMPARE(AppPaths::LogFolder(), exeFolder + "Log");
        // A portable copy must leave no trace in the user's configuration folder, not even an
        // empty folder.
        QVERIFY(!QFileInfo::exists(user.config()));
    }
    // Takes back the name set above, which points into a tree that is deleted at the end of this
    // case.
    AppPaths::SetExeNameForTesting(QString());
}

void InstalledTest::installedWindowReadsPrefixAndWritesUserFolders()
{
    UserFolders user;
    user.applyToThisProcess();
    // Written before the window is created, because the start language is read from the settings
    // then.
    writeFile(user.settingsFile(), "[Form1]\nCurrentLanguage=2\n");
    FakeOpener opener(0);
    FormFixture fixture;
    AppPaths::SetExeNameForTesting(m_prefix + "/bin/corvantis");
    const QString data = m_prefix + "/share/corvantis/";
    // The expected texts are read from the installed file itself, so a reworded translation does
    // not break the test.
    const TIniFile german(data + "CorvantisLangDeutsche.ini");

    TForm1& form = fixture.create();
    QCOMPARE(form.Conecta->toolTip(),
             german.ReadString("Form1", "Conecta.Hint", QStringLiteral("missing")));
    // Without this check, two empty texts would pass the comparison that follows.
    QVERIFY(!MessageBoxTexts[SettingsFailedMessage].isEmpty());
    QCOMPARE(MessageBoxTexts[SettingsFailedMessage],
             german.ReadString("MessageBox", "Msg2", QString()));

    QTest::mouseClick(form.Ayuda, Qt::LeftButton);
    // The manual is opened by a separate program, so its path is waited for.
    QTRY_COMPARE(opener.opened(), data + "Help Files/Deutsche.pdf");

    // The first click starts recording and the second stops it, which must leave exactly one log
    // file.
    QTest::mouseClick(form.Log, Qt::LeftButton);
    QVERIFY(form.bridge().recording());
    QTest::mouseClick(form.Log, Qt::LeftButton);
    const QStringList logs = QDir(user.data() + "/corvantis/Log").entryList({"*.csv"});
    QCOMPARE(logs.size(), 1);
    QVERIFY(readFile(user.data() + "/corvantis/Log/" + logs.first()).startsWith("Corvantis"));

    // The settings are written while the window goes, so they are read only afterwards. The port
    // was not in the file written above, so finding it proves the window saved.
    fixture.destroy();
    const QByteArray settings = readFile(user.settingsFile());
    // The leading line break ties the match to the start of a line, so a longer key with the same
    // ending does not count.
    QVERIFY(settings.contains("\nCurrentLanguage=2"));
    QVERIFY(settings.contains("\nServerPortTCP.Text=10001"));
    QCOMPARE(fixture.errors, QStringList());
    QCOMPARE(snapshot(m_prefix), m_installed);
}

// A failed check in here marks the case as failed but returns only from this function, so the
// calling case goes on to its own checks.
void InstalledTest::runInstalledProgram(const UserFolders& user)
{
    // Destroying a QProcess kills a program that still runs, so an early return leaves none
    // behind.
    QProcess process;
    process.setProcessEnvironment(user.environment());
    // A relative write would land in the prefix, where the snapshot would see it.
    process.setWorkingDirectory(m_prefix + "/bin");
    process.start(m_prefix + "/bin/corvantis", {});
    QVERIFY(process.waitForStarted());
    // The settings folder is made while the window is created, after the program listens for
    // termination signals.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(user.config() + "/corvantis").isDir(), 20000);
    // The folder appears while the window is still being created. The pause lets that finish, so
    // the signal meets a running window.
    QTest::qWait(500);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    // A program that did not handle SIGTERM would be ended by it and count as crashed. A normal
    // exit with code 0 shows that it closed in order.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void InstalledTest::installedProgramRemembersSettingsInUserFolder()
{
    UserFolders user;
    // The first run starts with no settings at all, so the file it leaves holds the defaults.
    runInstalledProgram(user);
    QByteArray settings = readFile(user.settingsFile());
    QVERIFY(settings.startsWith("[Form1]"));
    QVERIFY(settings.contains("\nServerPortTCP.Text=10001"));
    QCOMPARE(snapshot(m_prefix), m_installed);

    // Edited while the program is closed, as the README tells users to do.
    settings.replace("ServerPortTCP.Text=10001", "ServerPortTCP.Text=10777");
    // Replacing a text that is not there changes nothing, so a first run that did not save
    // language 0 would show up in the last check for 3.
    settings.replace("CurrentLanguage=0", "CurrentLanguage=3");
    writeFile(user.settingsFile(), settings);
    runInstalledProgram(user);
    // The second run has read the edited file and written it anew at its end, so both values went
    // through the program and back.
    settings = readFile(user.settingsFile());
    QVERIFY(settings.contains("\nServerPortTCP.Text=10777"));
    QVERIFY(settings.contains("\nCurrentLanguage=3"));
    QCOMPARE(snapshot(m_prefix), m_installed);
}

// A command of Qt Core alone, with its manual page: it runs where no desktop is installed.
void InstalledTest::captureExporterLiesBesideTheProgram()
{
    const QString exporter = m_prefix + "/bin/corvantis-pcap";
    const CommandRun version = runCommand(exporter, {"--version"}, {.timeoutMs = 20000});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out.trimmed(), QByteArray("corvantis-pcap " CORVANTIS_VERSION));

    // ldd also lists libraries that come in through other libraries, so an indirect dependency on
    // the desktop would be found too.
    const QByteArray linked = runCommand("ldd", {exporter}, {.timeoutMs = 20000}).out;
    // Checked first because an empty answer from a failed ldd would pass the checks for absence
    // below.
    QVERIFY2(linked.contains("libQt6Core"), linked.constData());
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Network"})
        QVERIFY2(!linked.contains(library), linked.constData());
    QVERIFY(QFile::exists(m_prefix + "/share/man/man1/corvantis-pcap.1.gz"));
}

QTEST_MAIN(InstalledTest)
#include "tst_installed.moc"
