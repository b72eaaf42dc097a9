// The traffic log written on a thread of its own: every record handed over is in the file, in
// the order it was handed over, once recording has stopped; a recording that was never started
// or has stopped takes nothing.

#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "traffic/LogRecorder.h"
#include "traffic/MonitorLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
// The type and data fields of each record of the log files in folder, in order.
QStringList recordedFields(const QString& folder)
{
    QStringList fields;
    const QDir logs(folder);
    for (const QString& name : logs.entryList({"*.csv"}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Two header lines; the last piece follows the last line's end.
        for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
            const QList<QByteArray> parts = lines[i].chopped(1).split(';');
            fields.append(QString::fromLatin1(parts.mid(2).join(';')));
        }
    }
    return fields;
}

QByteArray numberedBlock(int number)
{
    QByteArray block(number % 300, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(number + i);
    return block;
}
} // namespace

class TestLogRecorder : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path() + "/Log").removeRecursively();
        AppPaths::SetExeNameForTesting(m_dir.path() + "/corvantis");
    }

    void everyRecordIsWrittenInOrderByTheTimeRecordingStops()
    {
        bool failed = false;
        LogRecorder recorder([&](const LogFailure&) { failed = true; });
        recorder.recordBlock(QStringLiteral("RX:"), QByteArray("before"));
        LogFileHandle = OpenTrafficLog(QStringLiteral("Corvantis"));
        QVERIFY(LogFileHandle != NoFileHandle);
        recorder.start(LogFileHandle);

        QStringList expected;
        for (int number = 0; number < 20000; ++number) {
            const QString prefix = QStringLiteral("10.0.0.%1: ").arg(number % 7);
            const QByteArray block = numberedBlock(number);
            recorder.recordBlock(prefix, block);
            QByteArray line = ";" + prefix.toLatin1();
            AppendMonitorLine({}, block, line);
            expected.append(QString::fromLatin1(line));
            if (number % 500 == 0) {
                const QByteArray note = UndeliveredNote("10.0.0.1", number);
                recorder.recordNote(UndeliveredRecordType, note);
                expected.append(QLatin1String(UndeliveredRecordType) + ';' +
                                QString::fromLatin1(note));
            }
        }
        LogFileHandle = recorder.stop();
        recorder.recordBlock(QStringLiteral("RX:"), QByteArray("after"));
        CloseLogFile(LogFileHandle);
        LogFileHandle = NoFileHandle;

        QCOMPARE(recordedFields(m_dir.path() + "/Log"), expected);
        QVERIFY(!failed);
        QVERIFY(!recorder.recording());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestLogRecorder)
#include "tst_logrecorder.moc"
