// The built program as a user runs it: a process in its own folder, ended by a signal.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void terminationSignalShutsDownNormally_data();
    void terminationSignalShutsDownNormally();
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

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
