// One running program per settings file: a later start on the same file asks the running one
// to show itself, and one on another file runs beside it.

#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Plays several programs within one process: each SingleInstance stands for one start, and claim()
// tells whether it got the settings file. Every test works in fresh temporary folders, where the
// settings file itself is never created. A request to show reaches the holder of the claim as
// activationRequested, so the spy is attached before the next claim is made.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void secondClaimOnSameFileAsksRunningToShow_data();
    void secondClaimOnSameFileAsksRunningToShow();
    void otherSettingsFileRunsBeside();
    void socketLeftByEndedProgramIsTakenOver();
    void endedProgramFreesItsSettingsFile();
};

void SingleInstanceTest::secondClaimOnSameFileAsksRunningToShow_data()
{
    QTest::addColumn<QString>("secondPath");

    QTest::newRow("same path") << "folder/corvantis.INI";
    QTest::newRow("through a link to the folder") << "link/corvantis.INI";
    QTest::newRow("through a relative part") << "folder/../folder/corvantis.INI";
}

void SingleInstanceTest::secondClaimOnSameFileAsksRunningToShow()
{
    QFETCH(QString, secondPath);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir("folder"));
    QVERIFY(QFile::link(root.filePath("folder"), root.filePath("link")));
    SingleInstance running(root.filePath("folder/corvantis.INI"));
    QVERIFY(running.claim());
    QSignalSpy shown(&running, &SingleInstance::activationRequested);

    SingleInstance second(root.filePath(secondPath));
    // Compared first, so that a spelling of the path resolved differently fails here and not as an
    // unexplained successful claim.
    QCOMPARE(second.serverName(), running.serverName());
    QVERIFY(!second.claim());

    // The request may still be on its way when claim() returns; this runs the event loop until it
    // arrives.
    QTRY_COMPARE(shown.count(), 1);
}

void SingleInstanceTest::otherSettingsFileRunsBeside()
{
    QTemporaryDir first;
    QTemporaryDir other;
    SingleInstance running(first.filePath("corvantis.INI"));
    QVERIFY(running.claim());
    QSignalSpy shown(&running, &SingleInstance::activationRequested);

    SingleInstance beside(other.filePath("corvantis.INI"));
    QVERIFY(beside.claim());

    // A stray request would need the event loop to arrive, so counting at once would prove
    // nothing.
    QTest::qWait(200);
    QCOMPARE(shown.count(), 0);
}

// A program that was killed leaves its socket behind, and nobody answers on it.
void SingleInstanceTest::socketLeftByEndedProgramIsTakenOver()
{
    QTemporaryDir folder;
    SingleInstance start(folder.filePath("corvantis.INI"));
    const QString name = start.serverName();
    // A bare name such as "abc" means a socket in the temporary folder, as in "/tmp/abc"; an
    // absolute one is used unchanged.
    const QByteArray path = QFile::encodeName(
        name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that a zero byte from the cleared structure still ends the path.
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(leftover >= 0);
    // Binding creates the socket file, and closing the descriptor does not remove it.
    QCOMPARE(::bind(leftover, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(leftover);
    QVERIFY(QFile::exists(QFile::decodeName(path)));

    QVERIFY(start.claim());
    // Shows that the takeover left a socket that answers, not merely a claim that returned true.
    SingleInstance second(folder.filePath("corvantis.INI"));
    QVERIFY(!second.claim());
}

void SingleInstanceTest::endedProgramFreesItsSettingsFile()
{
    QTemporaryDir folder;
    {
        // The inner scope destroys the holder before the next claim.
        SingleInstance ended(folder.filePath("corvantis.INI"));
        QVERIFY(ended.claim());
    }
    SingleInstance next(folder.filePath("corvantis.INI"));
    QVERIFY(next.claim());
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
