// The bridge process (bridge_host) recording onto a real file system of the test's own (an ext4
// image on a loop device):
// - frozen with fsfreeze under a flood of records, as a pulled USB stick, a hung network mount
//   or a dying disk stop answering: the relay must go on (another client's commands are
//   answered), the recording must stop as a failed write does (with the records lost
//   counted), a termination must end the program while the disk stays frozen, and the log
//   must keep every record written before, whole;
// - filled by a flood: the recording must stop, once, before the log takes the free space
//   that it leaves the system and every other program.

#include "support/BridgeProcess.h"
#include "support/Command.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/RawClient.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr qint64 floodBytes = 9 * 1000 * 1000;
constexpr int commands = 5;
// What a termination may take: the recorder waits for the disk at most the stall bound (2 s),
// and the rest of the shutdown takes a fraction of a second.
constexpr qint64 terminationBoundMs = 5000;

// An ext4 file system in an image of the test's own, mounted through a loop device. Whatever
// happens to the test, the file system is thawed and unmounted again.
class LoopDisk {
public:
    ~LoopDisk()
    {
        thaw();
        if (!m_mounted)
            return;
        // A process the disk held may still have a file open for a moment after the thaw.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (runCommand("umount", {m_mountPoint}).exitCode == 0)
                return;
            QTest::qWait(100);
        }
        runCommand("umount", {"-l", m_mountPoint});
    }

    // Empty when mounted, otherwise why not.
    QString mount()
    {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a file system of the test's own needs root");
        for (const char* tool : {"mkfs.ext4", "mount", "umount", "fsfreeze"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is missing").arg(QLatin1String(tool));
        }
        const QString image = m_folder.filePath("disk.img");
        m_mountPoint = m_folder.filePath("disk");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(128 * 1024 * 1024) ||
            !QDir().mkpath(m_mountPoint))
            return QStringLiteral("no room for the disk image");
        file.close();
        const CommandRun made = runCommand("mkfs.ext4", {"-q", "-F", image});
        if (made.exitCode != 0)
            return QStringLiteral("mkfs.ext4: ") + QString::fromUtf8(made.err);
        const CommandRun mounted = runCommand("mount", {"-o", "loop", image, m_mountPoint});
        if (mounted.exitCode != 0)
            return QStringLiteral("mount: ") + QString::fromUtf8(mounted.err);
        m_mounted = true;
        return {};
    }
    QString path() const { return m_mountPoint; }
    bool freeze()
    {
        m_frozen = runCommand("fsfreeze", {"-f", m_mountPoint}).exitCode == 0;
        return m_frozen;
    }
    void thaw()
    {
        if (std::exchange(m_frozen, false))
            runCommand("fsfreeze", {"-u", m_mountPoint});
    }

private:
    QTemporaryDir m_folder;
    QString m_mountPoint;
    bool m_mounted = false;
    bool m_frozen = false;
};
} // namespace

class LogDiskTest : public QObject {
    Q_OBJECT

private slots:
    void relayAndTerminationOutliveAFrozenLogDisk();
    void recordingLeavesTheDiskItsFreeSpace();
};

void LogDiskTest::relayAndTerminationOutliveAFrozenLogDisk()
{
    LoopDisk disk;
    if (const QString why = disk.mount(); !why.isEmpty())
        QSKIP(qPrintable("no file system to freeze: " + why));
    // The panel answers every command line at once; the flood holds no line end.
    PanelServer panel;
    panel.setRecording(false);
    QVERIFY(panel.listen());
    QByteArray unanswered;
    qint64 floodReceived = 0;
    connect(&panel, &PanelServer::bytesReceived, &panel, [&](int link, const QByteArray& bytes) {
        floodReceived += bytes.count('x');
        for (const char byte : bytes) {
            if (byte != 'x')
                unanswered += byte;
        }
        for (qsizetype end; (end = unanswered.indexOf('\n')) >= 0; unanswered.remove(0, end + 1))
            panel.sendTo(link, "answer " + unanswered.mid(4, end - 3));
    });
    BridgeProcess bridge({"--log"});
    QVERIFY(QDir(disk.path()).mkdir("Log"));
    QVERIFY(QFile::link(disk.path() + "/Log", bridge.folder() + "/Log"));
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);
    const QString log = [&] {
        const QStringList files = QDir(disk.path() + "/Log").entryList({"*.csv"}, QDir::Files);
        return files.isEmpty() ? QString() : disk.path() + "/Log/" + files.first();
    }();
    QVERIFY(!log.isEmpty());

    QVERIFY(disk.freeze());
    std::atomic<bool> flooded = false;
    std::atomic<bool> floodEnded = false;
    std::thread flood([&] {
        RawClient flooder(bridge.listenPort(), RawClient::Reading::none);
        flooded = flooder.isConnected() && flooder.send(QByteArray(floodBytes, 'x'));
        floodEnded = true;
    });
    LocalClient commander(bridge.listenPort());
    QTRY_VERIFY(commander.isConnected());
    // By then the records of the flood fill what may wait for the frozen disk.
    QTRY_VERIFY_WITH_TIMEOUT(floodReceived >= floodBytes / 4, 20000);
    int answered = 0;
    for (int i = 0; i < commands; ++i) {
        commander.socket.write("cmd " + QByteArray::number(i) + '\n');
        if (QTest::qWaitFor(
                [&] { return commander.received.contains("answer " + QByteArray::number(i)); },
                20000))
            ++answered;
    }
    // The panel reads on this thread's event loop.
    QVERIFY(QTest::qWaitFor([&] { return bool(floodEnded); }, 60000));
    flood.join();
    const QByteArray stopped = bridge.waitForLine("recording stopped", 20000);
    QElapsedTimer ending;
    ending.start();
    const bool endedCleanly = bridge.stop();
    const qint64 endedAfterMs = ending.elapsed();
    qInfo("%d of %d commands answered with the log disk frozen; \"%s\"; ended %lld ms after "
          "the termination",
          answered, commands, stopped.constData(), endedAfterMs);
    disk.thaw();

    QCOMPARE(answered, commands);
    QVERIFY(flooded);
    QVERIFY2(stopped.startsWith("recording stopped lost=") &&
                 stopped.mid(23).split(' ').first().toLongLong() > 0 &&
                 stopped.contains("the disk has not answered for 2 s"),
             stopped.constData());
    QVERIFY(endedCleanly);
    QVERIFY(endedAfterMs < terminationBoundMs);
    // The write the frozen disk held goes on once it answers again, and ends on a whole record.
    const auto content = [&log] {
        QFile written(log);
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(content().endsWith("\r\n"), 10000);
    QVERIFY(content().startsWith("Corvantis"));
}

void LogDiskTest::recordingLeavesTheDiskItsFreeSpace()
{
    LoopDisk disk;
    if (const QString why = disk.mount(); !why.isEmpty())
        QSKIP(qPrintable("no file system to fill: " + why));
    PanelServer panel;
    panel.setRecording(false);
    QVERIFY(panel.listen());
    BridgeProcess bridge({"--log"});
    QVERIFY(QDir(disk.path()).mkdir("Log"));
    QVERIFY(QFile::link(disk.path() + "/Log", bridge.folder() + "/Log"));
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    // About three bytes of record for each byte relayed: more than the disk holds.
    std::atomic<bool> floodEnded = false;
    std::thread flood([&] {
        RawClient flooder(bridge.listenPort(), RawClient::Reading::none);
        flooder.send(QByteArray(floodBytes * 5, 'x'));
        floodEnded = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return bool(floodEnded); }, 120000));
    flood.join();
    const QByteArray stopped = bridge.waitForLine("recording stopped", 20000);
    struct statvfs space {};
    QCOMPARE(::statvfs(QFile::encodeName(disk.path()).constData(), &space), 0);
    const quint64 size = quint64(space.f_blocks) * space.f_frsize;
    const quint64 free = quint64(space.f_bavail) * space.f_frsize;
    qInfo("\"%s\"; %llu of %llu bytes left free", stopped.constData(), free, size);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());

    QVERIFY2(stopped.contains("the disk's free space would fall below what the log must leave "
                              "free"),
             stopped.constData());
    // The larger of 1 % and 256 MiB, or a quarter of a smaller disk.
    QVERIFY(free >= size / 4);
}

QTEST_GUILESS_MAIN(LogDiskTest)
#include "tst_logdisk.moc"
