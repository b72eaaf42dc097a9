// The systemd units as the package installs them, checked the way systemd reads them, without
// a service manager started: systemd-analyze loads each unit, with the built program and its
// manual page, as the manager would and rates its sandbox.

#include "support/Command.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The highest exposure systemd's rating may give a unit of the bridge (0 to 10).
constexpr double HighestExposure = 2.0;

QString sourceFile(const QString& name)
{
    return qEnvironmentVariable("CORVANTIS_SOURCE_DIR") + "/packaging/" + name;
}

QByteArray sourceUnit(const QString& name)
{
    QFile file(sourceFile(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The exit statuses after which the unit does not start the program again.
QStringList statusesNotRestarted(const QString& unit)
{
    const QRegularExpressionMatch setting =
        QRegularExpression("^RestartPreventExitStatus=(.*)$", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(sourceUnit(unit)));
    return setting.captured(1).split(' ', Qt::SkipEmptyParts);
}
} // namespace

class ServiceUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void managerLoadsUnitsWithoutComplaint_data();
    void managerLoadsUnitsWithoutComplaint();
    void sandboxKeepsExposureLow_data();
    void sandboxKeepsExposureLow();
    void failureOnlyAnEditMendsIsNotRestarted_data();
    void failureOnlyAnEditMendsIsNotRestarted();

private:
    // Units are named by file, options start with a dash.
    CommandRun analyze(const QStringList& command, const QStringList& arguments) const;
    // The unit as installed, under the name given, with the program it starts.
    void writeUnit(const QString& source, const QString& name);

    QTemporaryDir m_dir;
    QString m_program;
};

void ServiceUnitsTest::initTestCase()
{
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        QSKIP("systemd-analyze is missing (Debian package systemd): the units are not checked");
    QVERIFY(m_dir.isValid());
    // The user manager keeps its sockets in the user's runtime folder; systemd-analyze makes
    // one of its own there, which must not be the folder of a real session.
    QVERIFY(QDir(m_dir.path()).mkdir("runtime"));
    QVERIFY(QFile::setPermissions(m_dir.filePath("runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_program = qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantisd";
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    // The units' documentation is looked up as man would find it once installed.
    QVERIFY(QDir(m_dir.path()).mkpath("man/man8"));
    QVERIFY(QFile::copy(sourceFile("corvantisd.8"), m_dir.filePath("man/man8/corvantisd.8")));
    writeUnit("corvantisd.service", "corvantisd.service");
    writeUnit("corvantisd.socket", "corvantisd.socket");
    writeUnit("corvantisd@.service", "corvantisd@panel-a.service");
    writeUnit("corvantisd@.socket", "corvantisd@panel-a.socket");
}

void ServiceUnitsTest::writeUnit(const QString& source, const QString& name)
{
    QByteArray text = sourceUnit(source);
    QVERIFY2(!text.isEmpty(), qPrintable(source + " is missing"));
    text.replace("@bindir@/corvantisd", QFile::encodeName(m_program));
    QFile unit(m_dir.filePath(name));
    QVERIFY(unit.open(QIODevice::WriteOnly));
    QCOMPARE(unit.write(text), text.size());
}

CommandRun ServiceUnitsTest::analyze(const QStringList& command, const QStringList& arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    environment.insert("MANPATH", m_dir.filePath("man"));
    QStringList all = command;
    for (const QString& argument : arguments)
        all << (argument.startsWith('-') ? argument : m_dir.filePath(argument));
    return runCommand("systemd-analyze", all,
                      {.environment = environment, .timeoutMs = 60000, .mergedOutput = true});
}

void ServiceUnitsTest::managerLoadsUnitsWithoutComplaint_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("user service and socket")
        << QStringList{"--user", "corvantisd.service", "corvantisd.socket"};
    QTest::newRow("panel's service and socket")
        << QStringList{"corvantisd@panel-a.service", "corvantisd@panel-a.socket"};
}

void ServiceUnitsTest::managerLoadsUnitsWithoutComplaint()
{
    QFETCH(QStringList, arguments);
    const bool man = !QStandardPaths::findExecutable("man").isEmpty();
    const CommandRun verify = analyze({"verify", man ? "--man=yes" : "--man=no"}, arguments);
    // A key it does not know or a value it cannot take is a warning that leaves the exit
    // status at 0.
    QVERIFY2(verify.exitCode == 0 && verify.out.isEmpty(), verify.out.constData());
}

void ServiceUnitsTest::sandboxKeepsExposureLow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("user service") << QStringList{"--user", "corvantisd.service"};
    QTest::newRow("panel's service") << QStringList{"corvantisd@panel-a.service"};
}

void ServiceUnitsTest::sandboxKeepsExposureLow()
{
    QFETCH(QStringList, arguments);
    const CommandRun security = analyze({"security", "--offline=yes", "--no-pager"}, arguments);
    QCOMPARE(security.exitCode, 0);
    const QRegularExpressionMatch overall =
        QRegularExpression(R"(Overall exposure level for \S+: (\d+\.\d))")
            .match(QString::fromUtf8(security.out));
    QVERIFY2(overall.hasMatch(), security.out.constData());
    const double exposure = overall.captured(1).toDouble();
    qInfo().noquote() << arguments.last() << "exposure" << overall.captured(1);
    QVERIFY2(exposure <= HighestExposure, security.out.constData());
}

void ServiceUnitsTest::failureOnlyAnEditMendsIsNotRestarted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("settings file missing") << QStringList{"--config", m_dir.filePath("absent.INI")};
    QTest::newRow("unknown option") << QStringList{"--no-such-option"};
}

// Started again, the program would fail the same way, in a loop that fills the journal.
void ServiceUnitsTest::failureOnlyAnEditMendsIsNotRestarted()
{
    QFETCH(QStringList, arguments);
    const CommandRun failed = runCommand(m_program, arguments, {.timeoutMs = 30000});
    QVERIFY2(failed.exitCode > 0, failed.err.constData());
    for (const char* unit : {"corvantisd.service", "corvantisd@.service"})
        QVERIFY2(
            statusesNotRestarted(unit).contains(QString::number(failed.exitCode)),
            qPrintable(QString("%1 restarts after exit status %2").arg(unit).arg(failed.exitCode)));
}

QTEST_GUILESS_MAIN(ServiceUnitsTest)
#include "tst_serviceunits.moc"
