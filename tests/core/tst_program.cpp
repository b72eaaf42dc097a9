// The built program as a user runs it: a process in its own folder, ended by a signal.

#include "support/Command.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QScopeGuard>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Runs the program with its folder mounted read-only, in a mount namespace of its own that
// ends with it; empty when this machine cannot (not root, no unshare).
QStringList readOnlyFolderRun(const QString& folder, const QString& program)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || unshare.isEmpty())
        return {};
    return {unshare,
            QStringLiteral("--mount"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" "
                           "&& exec \"$2\""),
            QStringLiteral("sh"),
            folder,
            program};
}
} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void terminationSignalShutsDownNormally_data();
    void terminationSignalShutsDownNormally();
    void terminationEndsDespiteUnwritableSettings_data();
    void terminationEndsDespiteUnwritableSettings();
    void startsHiddenAndOpensUnattended();
    void firstStartSpeaksUserLanguage_data();
    void firstStartSpeaksUserLanguage();
    void secondStartOnSameSettingsEnds();
    void anotherUserCannotTakeTheInstanceClaim();
};

namespace {
// The program copied into folder, as a portable folder holds it.
QString copyProgram(const QTemporaryDir& folder)
{
    const QString program = folder.filePath("corvantis");
    if (!QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", program))
        return QString();
    return program;
}

// The environment of a user whose language settings are the given ones, none when empty.
QProcessEnvironment userLanguage(const QString& locale, const QString& languages)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    if (!locale.isEmpty())
        environment.insert(QStringLiteral("LANG"), locale);
    if (!languages.isEmpty())
        environment.insert(QStringLiteral("LANGUAGE"), languages);
    return environment;
}

// Ends a program the way a session does, once its window is up, and returns its settings.
QString endAndReadSettings(QProcess& process, const QTemporaryDir& folder)
{
    QTest::qWait(2000);
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000))
        return QString();
    QFile settings(folder.filePath("corvantis.INI"));
    return settings.open(QIODevice::ReadOnly) ? QString::fromUtf8(settings.readAll()) : QString();
}
} // namespace

void ProgramTest::terminationSignalShutsDownNormally_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void ProgramTest::terminationSignalShutsDownNormally()
{
    QFETCH(int, signal);
    QTemporaryDir folder;
    const QString program = folder.filePath("corvantis");
    QVERIFY(QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", program));

    QProcess process;
    process.setProgram(program);
    process.setProcessEnvironment(userLanguage(QStringLiteral("C"), QString()));
    process.start();
    QVERIFY(process.waitForStarted());
    // Time for the window to come up; a signal before then would end it uncleanly.
    QTest::qWait(2000);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    QFile settings(folder.filePath("corvantis.INI"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(settings.readAll());
    QVERIFY(text.startsWith("[Form1]"));
    for (const char* key : {"Top=", "Left=", "Width=", "Height=", "CurrentLanguage=1", "InitMax=0",
                            "ServerPortTCP.Text=10001", "RemotePort.Text=10001"})
        QVERIFY2(text.contains(QLatin1String("\n") + QLatin1String(key)), key);
}

void ProgramTest::terminationEndsDespiteUnwritableSettings_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("folder on a read-only file system") << true;
    QTest::newRow("settings file is a folder") << false;
}

// A logout or a service stop while the settings cannot be written: the program must still end
// within seconds, with the reason on its error output and no box that nobody will answer.
void ProgramTest::terminationEndsDespiteUnwritableSettings()
{
    QFETCH(bool, readOnlyFolder);
    PanelServer panel;
    QVERIFY(panel.listen());
    QTemporaryDir folder;
    const QString program = folder.filePath("corvantis");
    QVERIFY(QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", program));
    const QByteArray settings = "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) +
                                "\nRemotePort.Text=" + QByteArray::number(panel.port()) +
                                "\n[Bridge]\nOpenAtStart=1\nRemoteAddress=127.0.0.1\n";
    QStringList run{program};
    if (readOnlyFolder) {
        QFile file(folder.filePath("corvantis.INI"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
        run = readOnlyFolderRun(folder.path(), program);
        if (run.isEmpty())
            QSKIP("a read-only mount needs root and unshare (util-linux)");
    } else {
        QVERIFY(QDir(folder.path()).mkdir("corvantis.INI"));
    }

    QProcess process;
    process.start(run.first(), run.mid(1));
    QVERIFY(process.waitForStarted());
    // Up and running: the bridge opened on its own, or (with no settings to read) the window
    // had the time to come up.
    if (readOnlyFolder)
        QTRY_COMPARE_WITH_TIMEOUT(panel.openCount(), 1, 10000);
    else
        QTest::qWait(2000);
    QCOMPARE(process.state(), QProcess::Running);

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY2(process.waitForFinished(10000), "the program does not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(errors.contains("Unable to write to " + folder.filePath("corvantis.INI").toUtf8()),
             errors.constData());
}

// As from a session's autostart after a reboot: nobody presses anything, yet the bridge
// relays, and comes back after the panel drops the link.
void ProgramTest::startsHiddenAndOpensUnattended()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    const quint16 localPort = closedPort();
    QTemporaryDir folder;
    const QString program = folder.filePath("corvantis");
    QVERIFY(QFile::copy(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis", program));
    QFile settings(folder.filePath("corvantis.INI"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Form1]\nServerPortTCP.Text=" + QByteArray::number(localPort) +
                   "\nRemotePort.Text=" + QByteArray::number(panel.port()) +
                   "\n[Bridge]\nReopenSeconds=1\nOpenAtStart=1\nRemoteAddress=127.0.0.1\n");
    settings.close();

    QProcess process;
    process.start(program, {QStringLiteral("--hidden")});
    QVERIFY(process.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(panel.openCount(), 1, 10000);
    panel.close(0);
    QTRY_COMPARE_WITH_TIMEOUT(panel.acceptedCount(), 2, 10000);
    QVERIFY(panel.isOpen(1));
    LocalClient client(localPort);
    QTRY_VERIFY(client.isConnected());
    client.socket.write("unattended");
    QTRY_COMPARE(panel.received(1), QByteArray("unattended"));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("\nRemoteAddress=127.0.0.1\n"));
}

void ProgramTest::firstStartSpeaksUserLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("languages");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("language");

    QTest::newRow("German locale") << "de_DE.UTF-8"
                                   << "" << QByteArray() << 2;
    QTest::newRow("Czech locale") << "cs_CZ.UTF-8"
                                  << "" << QByteArray() << 13;
    QTest::newRow("Brazilian Portuguese") << "pt_BR.UTF-8"
                                          << "" << QByteArray() << 5;
    QTest::newRow("preferred languages") << "en_GB.UTF-8"
                                         << "ja:sv:de" << QByteArray() << 7;
    QTest::newRow("language not in the catalogue") << "ja_JP.UTF-8"
                                                   << "" << QByteArray() << 0;
    QTest::newRow("C locale") << "C"
                              << "" << QByteArray() << 1;
    QTest::newRow("C locale, UTF-8") << "C.UTF-8"
                                     << "" << QByteArray() << 1;
    QTest::newRow("POSIX locale") << "POSIX"
                                  << "" << QByteArray() << 1;
    QTest::newRow("preferred language over the C locale") << "C.UTF-8"
                                                          << "de" << QByteArray() << 2;
    QTest::newRow("stored language wins over the C locale")
        << "C.UTF-8"
        << "" << QByteArray("[Form1]\nCurrentLanguage=0\n") << 0;
    QTest::newRow("stored language wins") << "de_DE.UTF-8"
                                          << "" << QByteArray("[Form1]\nCurrentLanguage=3\n") << 3;
    QTest::newRow("stored first language wins")
        << "de_DE.UTF-8"
        << "" << QByteArray("[Form1]\nCurrentLanguage=0\n") << 0;
}

void ProgramTest::firstStartSpeaksUserLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, languages);
    QFETCH(QByteArray, stored);
    QFETCH(int, language);
    QTemporaryDir folder;
    const QString program = copyProgram(folder);
    QVERIFY(!program.isEmpty());
    if (!stored.isEmpty()) {
        QFile settings(folder.filePath("corvantis.INI"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(stored);
    }

    QProcess process;
    process.setProcessEnvironment(userLanguage(locale, languages));
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());

    const QString settings = endAndReadSettings(process, folder);
    QVERIFY2(settings.contains(QStringLiteral("\nCurrentLanguage=%1\n").arg(language)),
             qPrintable(settings));
}

// Started again from the menu, the program shows the running one and ends; a copy with a
// settings file of its own runs beside.
void ProgramTest::secondStartOnSameSettingsEnds()
{
    QTemporaryDir folder;
    QTemporaryDir otherFolder;
    const QString program = copyProgram(folder);
    const QString otherProgram = copyProgram(otherFolder);
    QVERIFY(!program.isEmpty() && !otherProgram.isEmpty());
    QProcess running;
    running.start(program, {QStringLiteral("--hidden")});
    QVERIFY(running.waitForStarted());
    QTest::qWait(2000);

    QProcess second;
    second.start(program, QStringList());
    QVERIFY(second.waitForStarted());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QProcess beside;
    beside.start(otherProgram, QStringList());
    QVERIFY(beside.waitForStarted());
    QVERIFY(!beside.waitForFinished(3000));
    QCOMPARE(running.state(), QProcess::Running);

    QVERIFY(!endAndReadSettings(beside, otherFolder).isEmpty());
    QVERIFY(!endAndReadSettings(running, folder).isEmpty());
}

namespace {
// A user of this machine made for the test, gone again with the test.
class TestUser {
public:
    explicit TestUser(const QString& role)
        : m_name(QStringLiteral("cvt%1%2").arg(role).arg(::getpid()))
    {
        m_made =
            runCommand(QStringLiteral("useradd"), {"-m", "-K", "UMASK=077", m_name}).exitCode == 0;
    }
    ~TestUser()
    {
        if (m_made)
            runCommand(QStringLiteral("userdel"), {"-r", m_name});
    }
    bool made() const { return m_made; }
    const QString& name() const { return m_name; }
    uid_t uid() const
    {
        const passwd* entry = ::getpwnam(m_name.toLocal8Bit().constData());
        return entry ? entry->pw_uid : uid_t(-1);
    }
    QString home() const
    {
        const passwd* entry = ::getpwnam(m_name.toLocal8Bit().constData());
        return entry ? QFile::decodeName(entry->pw_dir) : QString();
    }
    // The command line that runs program as this user, in a session without a runtime folder
    // (su, cron, ssh without a login session).
    QStringList run(const QStringList& command) const
    {
        return QStringList{"-u",
                           m_name,
                           "--",
                           "env",
                           "-u",
                           "XDG_RUNTIME_DIR",
                           "-u",
                           "XDG_CACHE_HOME",
                           "QT_QPA_PLATFORM=offscreen"} +
               command;
    }

private:
    QString m_name;
    bool m_made = false;
};

// Whether user holds a socket named name in a folder of theirs: in their home, or in a
// program's folder in the temporary folder.
bool userHoldsSocket(const QString& home, uid_t user, const QString& name)
{
    QStringList folders{home};
    for (const QFileInfo& folder :
         QDir(QDir::tempPath())
             .entryInfoList({QStringLiteral("corvantis-*")}, QDir::Dirs | QDir::NoSymLinks))
        folders << folder.filePath();
    for (const QString& folder : folders) {
        QDirIterator found(folder, {name}, QDir::System | QDir::Hidden | QDir::AllDirs,
                           QDirIterator::Subdirectories);
        while (found.hasNext()) {
            struct stat status {};
            if (::lstat(QFile::encodeName(found.next()).constData(), &status) == 0 &&
                S_ISSOCK(status.st_mode) && status.st_uid == user)
                return true;
        }
    }
    return false;
}
} // namespace

// Another user on the machine takes the names a program without a runtime folder would
// use in the shared temporary folder before it starts: the user's program still runs once per
// settings file, its second start asking the first to show itself.
void ProgramTest::anotherUserCannotTakeTheInstanceClaim()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        QSKIP("making two users of this machine needs root, useradd and runuser");
    const TestUser victim(QStringLiteral("v"));
    const TestUser other(QStringLiteral("o"));
    if (!victim.made() || !other.made())
        QSKIP("useradd could not make the test's two users");
    QTemporaryDir folder;
    const QString program = copyProgram(folder);
    QVERIFY(!program.isEmpty());
    QCOMPARE(runCommand("chown", {"-R", victim.name(), folder.path()}).exitCode, 0);
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash((QDir(folder.path()).canonicalPath() + "/corvantis.INI").toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32));
    const QString temporary = QDir::tempPath();
    const QString uid = QString::number(victim.uid());
    QProcess squatter;
    squatter.start("runuser", other.run({"python3", "-c",
                                         "import os, socket, sys, time\n"
                                         "os.mkdir(sys.argv[1]); os.chmod(sys.argv[1], 0o777)\n"
                                         "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[2])\n"
                                         "os.chmod(sys.argv[2], 0o777); s.listen()\n"
                                         "print('ready', flush=True)\n"
                                         "while True: s.accept()[0].close()\n",
                                         temporary + "/corvantis-" + uid,
                                         temporary + "/corvantis-" + hash + "-" + uid}));
    const auto removeSquat = qScopeGuard([&] {
        stopProcess(squatter);
        QDir(temporary + "/corvantis-" + uid).removeRecursively();
        QFile::remove(temporary + "/corvantis-" + hash + "-" + uid);
    });
    QVERIFY(squatter.waitForReadyRead(10000));

    QProcess running;
    running.start("runuser", victim.run({program, "--hidden"}));
    const auto endRunning = qScopeGuard([&] { stopProcess(running); });
    QVERIFY(running.waitForStarted());
    QVERIFY2(QTest::qWaitFor(
                 [&] { return userHoldsSocket(victim.home(), victim.uid(), "corvantis-" + hash); },
                 20000),
             "the first start holds no instance socket of its own");

    QProcess second;
    second.start("runuser", victim.run({program}));
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(running.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
