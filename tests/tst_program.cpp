// The built program as a user runs it: a process in its own folder, ended by a signal.

#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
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
};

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
    for (const char* key : {"Top=", "Left=", "Width=", "Height=", "CurrentLanguage=0", "InitMax=0",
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

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
