// A stop of the bridge service in the middle of a flood, with the traffic log recording: the
// service must end within the 5 s a unit gives it, whatever its peers do, leave a log that ends
// on a whole record and holds exactly what the client sent, and say what it could not deliver.

#include "support/LocalClient.h"
#include "support/NotifySocket.h"
#include "support/PanelServer.h"
#include "support/PatternStream.h"
#include "support/ServiceProcess.h"
#include "traffic/TrafficLogReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class TestServiceStop : public QObject {
    Q_OBJECT
private slots:
    void stopDuringAFloodEndsInTimeWithWholeRecords();
};

void TestServiceStop::stopDuringAFloodEndsInTimeWithWholeRecords()
{
    QString error;
    if (ServiceProcess::program(&error).isEmpty())
        QFAIL(qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    PanelServer panel;
    QVERIFY(panel.listen());
    panel.setRecording(false);
    NotifySocket notify(folder.filePath(QStringLiteral("notify")));
    QVERIFY(notify.isBound());
    const QString logs = folder.filePath(QStringLiteral("logs"));
    const QString settings = folder.filePath(QStringLiteral("corvantisd.INI"));
    {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Form1]\nServerPortTCP.Text=0\nRemotePort.Text=%1\n[Bridge]\n"
                                  "RemoteAddress=127.0.0.1\nRecord=1\nLogFolder=%2\n")
                       .arg(panel.port())
                       .arg(logs)
                       .toUtf8());
    }
    ServiceProcess service;
    QVERIFY(service.start(settings, {.notifySocket = notify.path()}));
    QVERIFY(QTest::qWaitFor([&] { return notify.count(QStringLiteral("READY=1")) == 1; }, 20000));
    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    const quint16 port = quint16(
        listening.match(service.lineWith(QStringLiteral("listening on"))).captured(1).toUInt());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    // One client floods the panel, which soon stops reading; neither it nor a second client
    // takes anything of the panel's own flood, so that both directions back up into the
    // service's queues.
    LocalClient sender(port);
    QVERIFY(sender.socket.waitForConnected(5000));
    sender.setReading(false);
    LocalClient stuck(port);
    QVERIFY(stuck.socket.waitForConnected(5000));
    stuck.setReading(false);
    PatternWriter flood(sender.socket, qint64(1) << 40, 1024 * 1024);
    QTimer panelFlood;
    connect(&panelFlood, &QTimer::timeout, [&] {
        if (panel.bytesToWrite(0) < 4 * 1024 * 1024)
            panel.send(QByteArray(256 * 1024, 'p'));
    });
    panelFlood.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(flood.handedOver() > 32 * 1024 * 1024, 60000);
    panel.setReading(false);
    QTest::qWait(500);

    QElapsedTimer stopping;
    stopping.start();
    service.signal(SIGTERM);
    const int status = service.waitForExit(15000);
    const qint64 took = stopping.elapsed();
    QCOMPARE(status, 0);
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(notify.count(QStringLiteral("STOPPING=1")), 1);
    QVERIFY(!service.lineWith(QStringLiteral("bytes not delivered")).isEmpty());

    const QStringList files =
        QDir(logs).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    QStringList paths;
    for (const QString& file : files)
        paths << QDir(logs).filePath(file);
    QFile last(paths.constLast());
    QVERIFY(last.open(QIODevice::ReadOnly));
    QVERIFY(last.size() > 0);
    QVERIFY(last.seek(last.size() - 1));
    QCOMPARE(last.read(1), QByteArray("\n"));

    // What the client sent is recorded as the pattern, byte for byte, up to the stop.
    TrafficLogReader reader(paths);
    TrafficLogReader::Piece piece;
    qint64 upstream = 0;
    while (reader.next(piece)) {
        if (piece.direction != TrafficLogReader::Direction::FromClient || piece.client.isEmpty())
            continue;
        QVERIFY(piece.bytes == pattern::chunk(upstream, piece.bytes.size()));
        upstream += piece.bytes.size();
    }
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QVERIFY(upstream > 0);
}

QTEST_GUILESS_MAIN(TestServiceStop)
#include "tst_servicestop.moc"
