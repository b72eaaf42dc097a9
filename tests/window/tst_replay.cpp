// A session recorded through the window (typed panel address, clicks on the bridge and Log
// buttons, real clients, the scripted panel) is played again by panel-sim --replay in front of
// the same bridge: the clients get what they got, and a changed byte is reported where it is.

#include "platform/Sockets.h"
#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"
#include "traffic/TrafficLogReader.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <tuple>

namespace {
// One client's block; the next is sent once every client has had the panel's answer.
struct Turn {
    int client;
    QByteArray bytes;
};

QList<Turn> sessionTurns()
{
    QByteArray large(100000, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 13 % 251);
    return {{0, QByteArray("\x1b\x02\x41")}, {1, allByteValues()}, {0, large}, {1, "\x03"}};
}

// Where the client's byte at offset of everything the clients said lies in the log.
struct Place {
    QString file;
    qint64 line = 0;
    qint64 record = 0;
    qint64 offset = 0;
};

Place placeOfClientByte(const QStringList& files, qint64 offset)
{
    TrafficLogReader reader(files);
    TrafficLogReader::Piece piece;
    qint64 seen = 0;
    while (reader.next(piece)) {
        if (piece.direction != TrafficLogReader::Direction::FromClient)
            continue;
        if (offset < seen + piece.bytes.size())
            return {QFileInfo(reader.file()).fileName(), reader.line(), reader.record(),
                    piece.offset + offset - seen};
        seen += piece.bytes.size();
    }
    return {};
}

// panel-sim replaying the logs on a port the system chooses.
class ReplayingPanel {
public:
    explicit ReplayingPanel(const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(qEnvironmentVariable("CORVANTIS_PANEL_SIM"),
                        QStringList{"--port", "0", "--replay"} + arguments);
    }

    ~ReplayingPanel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    quint16 port()
    {
        static const QRegularExpression listening(QStringLiteral("Listening on [0-9.]+:(\\d+)"));
        while (m_process.waitForReadyRead(10000) || m_process.canReadLine()) {
            m_output += m_process.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch())
                return quint16(match.captured(1).toUInt());
        }
        return 0;
    }

    // The exit code once ended, with everything printed.
    int finish(QString& output)
    {
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 10000))
            return -1;
        m_output += m_process.readAll();
        output = QString::fromUtf8(m_output);
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};
} // namespace

class ReplayTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordedSessionReplays();
    void changedByteIsReportedWhereItIs();
    void rotatedSessionReplays();
    void unreadableLogIsRefusedAtOnce_data();
    void unreadableLogIsRefusedAtOnce();
    void faultFurtherOnEndsTheReplay();
    void scatteredSessionReplaysInItsOrder();

private:
    void openBridge(quint16 panelPort);
    void closeBridge();
    void clickLog();
    // Plays the turns through the bridge, with action run before each turn, and gives back
    // what each client received.
    QList<QByteArray> play(const QList<Turn>& turns,
                           const std::function<void(int)>& beforeTurn = {});
    QStringList logFiles() const;
    void recordSession(const std::function<void(int)>& beforeTurn = {});

    std::unique_ptr<FormFixture> m_fixture;
    QList<QByteArray> m_recorded;
};

void ReplayTest::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_fixture->writeFile("corvantis.INI",
                         "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) + "\n");
    TForm1& form = m_fixture->create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

void ReplayTest::cleanup()
{
    m_fixture.reset();
}

// Types the panel's address into the focused address box, as a user does.
void ReplayTest::openBridge(quint16 panelPort)
{
    TForm1& form = m_fixture->form();
    form.EDTCPDir->setFocus(Qt::TabFocusReason);
    QWidget* box = QApplication::focusWidget();
    QVERIFY(box);
    form.EDTCPDir->clearEditText();
    QTest::keyClicks(box, QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panelPort));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTRY_VERIFY(panelLinkShown(form));
}

void ReplayTest::closeBridge()
{
    TForm1& form = m_fixture->form();
    if (form.Conecta->ImageIndex() == 5)
        QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
}

void ReplayTest::clickLog()
{
    const bool recording = m_fixture->form().LogRecording;
    QTest::mouseClick(m_fixture->form().Log, Qt::LeftButton);
    QCOMPARE(m_fixture->form().LogRecording, !recording);
}

QList<QByteArray> ReplayTest::play(const QList<Turn>& turns,
                                   const std::function<void(int)>& beforeTurn)
{
    const quint16 port = m_fixture->form().session().localPort();
    std::vector<std::unique_ptr<LocalClient>> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(std::make_unique<LocalClient>(port));
    if (!QTest::qWaitFor([&] { return m_fixture->form().session().clientCount() == 2; }))
        return {};
    qint64 said = 0;
    for (int turn = 0; turn < turns.size(); ++turn) {
        if (beforeTurn)
            beforeTurn(turn);
        clients.at(turns.at(turn).client)->socket.write(turns.at(turn).bytes);
        said += turns.at(turn).bytes.size();
        // Every client gets the panel's answers, whoever spoke, while the panel link lasts.
        std::ignore = QTest::qWaitFor(
            [&] {
                return !m_fixture->form().session().panelLinkUp() ||
                       (clients.at(0)->received.size() >= said &&
                        clients.at(1)->received.size() >= said);
            },
            10000);
    }
    return {clients.at(0)->received, clients.at(1)->received};
}

QStringList ReplayTest::logFiles() const
{
    QStringList files;
    const QDir folder(m_fixture->path("Log"));
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed))
        files << file.filePath();
    return files;
}

// The scripted panel echoes every block; recording runs from before the clients connect
// until after the last answer.
void ReplayTest::recordSession(const std::function<void(int)>& beforeTurn)
{
    PanelServer panel;
    QVERIFY(panel.listen());
    panel.setEcho(true);
    openBridge(panel.port());
    clickLog();
    m_recorded = play(sessionTurns(), beforeTurn);
    clickLog();
    closeBridge();
    QByteArray said;
    for (const Turn& turn : sessionTurns())
        said += turn.bytes;
    QCOMPARE(m_recorded, QList<QByteArray>({said, said}));
}

void ReplayTest::recordedSessionReplays()
{
    recordSession();
    const QStringList files = logFiles();
    QCOMPARE(files.size(), 1);

    ReplayingPanel replay(files);
    const quint16 port = replay.port();
    QVERIFY(port != 0);
    openBridge(port);
    QCOMPARE(play(sessionTurns()), m_recorded);

    QString output;
    QCOMPARE(replay.finish(output), 0);
    QVERIFY2(output.contains("Replay matched the log: "), qPrintable(output));
    QVERIFY2(!output.contains("difference"), qPrintable(output));
}

// The panel still answers as recorded, and the byte is named by its record and offset.
void ReplayTest::changedByteIsReportedWhereItIs()
{
    recordSession();
    const QStringList files = logFiles();
    QList<Turn> changed = sessionTurns();
    changed[1].bytes[100] = char(0xAA);
    const Place place = placeOfClientByte(files, changed.at(0).bytes.size() + 100);
    QVERIFY(place.line > 0);

    ReplayingPanel replay(files);
    const quint16 port = replay.port();
    QVERIFY(port != 0);
    openBridge(port);
    QCOMPARE(play(changed), m_recorded);

    QString output;
    QCOMPARE(replay.finish(output), 1);
    const QString expected = QStringLiteral("difference at record %1 (%2 line %3), byte %4: "
                                            "expected 64 65 66 67")
                                 .arg(place.record)
                                 .arg(place.file)
                                 .arg(place.line)
                                 .arg(place.offset);
    QVERIFY2(output.contains(expected) && output.contains(", received AA 65 66 67"),
             qPrintable(output));
    QCOMPARE(output.count("difference at"), 1);
    QVERIFY2(output.contains("Replay differs from the log: 1 difference; "), qPrintable(output));
}

// Recording stopped and started again mid-session, as a full file is replaced: the two
// files replay as one session, and --strict ends the link at a difference.
void ReplayTest::rotatedSessionReplays()
{
    recordSession([this](int turn) {
        if (turn == 2) {
            clickLog();
            clickLog();
        }
    });
    const QStringList files = logFiles();
    QCOMPARE(files.size(), 2);

    {
        ReplayingPanel replay(files);
        const quint16 port = replay.port();
        QVERIFY(port != 0);
        openBridge(port);
        QCOMPARE(play(sessionTurns()), m_recorded);
        QString output;
        QCOMPARE(replay.finish(output), 0);
        QVERIFY2(output.contains("Replay matched the log"), qPrintable(output));
    }
    closeBridge();

    ReplayingPanel replay(files + QStringList{"--strict"});
    const quint16 port = replay.port();
    QVERIFY(port != 0);
    openBridge(port);
    QList<Turn> changed = sessionTurns();
    changed[0].bytes[0] = 'X';
    play(changed);
    QString output;
    QCOMPARE(replay.finish(output), 1);
    QVERIFY2(output.contains("expected 1B 02 41, received 58 02 41") &&
                 output.contains("--strict: ending the link"),
             qPrintable(output));
}

void ReplayTest::unreadableLogIsRefusedAtOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("another program's CSV")
        << QByteArray("Name;Age\r\nAnn;7\r\n") << "line 1: not the header of a traffic log";
    QTest::newRow("no column names")
        << QByteArray("Corvantis Fecha:07/03/2024 Hora Inicio:09:05:03\r\nDate;Time\r\n")
        << "line 2: expected the column names";
    QTest::newRow("bad first record")
        << QByteArray("Corvantis Fecha:07/03/2024 Hora Inicio:09:05:03\r\nFecha;Hora;Tipo;Datos\r\n"
                      "07/03/2024;09:05:04;;RX:0 \r\n")
        << "line 3: column 25: expected a byte in hexadecimal and a space";
}

// Before any link, whichever file of the session it is: panel-sim says which file, which line
// and why, and exits 2.
void ReplayTest::unreadableLogIsRefusedAtOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    m_fixture->writeFile("good.csv", "Corvantis Fecha:07/03/2024 Hora Inicio:09:05:03\r\n"
                                     "Fecha;Hora;Tipo;Datos\r\n07/03/2024;09:05:04;;RX:01 \r\n");
    m_fixture->writeFile("bad.csv", content);

    const CommandRun run = runCommand(
        qEnvironmentVariable("CORVANTIS_PANEL_SIM"),
        {"--port", "0", "--replay", m_fixture->path("good.csv"), m_fixture->path("bad.csv")},
        {.timeoutMs = 10000});

    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(m_fixture->path("bad.csv").toUtf8() + ' ' + error.toUtf8()),
             run.err.constData());
    QVERIFY(!run.out.contains("Listening"));
}

// A fault that only shows deep in a log ends the replay there, with its place.
void ReplayTest::faultFurtherOnEndsTheReplay()
{
    m_fixture->writeFile(
        "log.csv", "Corvantis Fecha:07/03/2024 Hora Inicio:09:05:03\r\nFecha;Hora;Tipo;Datos\r\n"
                   "07/03/2024;09:05:04;;127.0.0.1: 41 \r\n07/03/2024;09:05:04;;RX:42 \r\n"
                   "07/03/2024;09:05:05;;127.0.0.1: 4G \r\n");
    ReplayingPanel replay({m_fixture->path("log.csv")});
    const quint16 port = replay.port();
    QVERIFY(port != 0);
    LocalClient client(port);
    QTRY_VERIFY(client.isConnected());
    client.socket.write("A");
    QTRY_COMPARE(client.received, QByteArray("B"));

    QString output;
    QCOMPARE(replay.finish(output), 2);
    QVERIFY2(output.contains("log.csv line 5: column 33: expected a byte in hexadecimal"),
             qPrintable(output));
}

// Files named so that a glob sorts them out of order, by an older version: played in the
// session's order, said first, with the block without its client's address replayed as an
// unknown client's and warned of with its place.
void ReplayTest::scatteredSessionReplaysInItsOrder()
{
    const ScatteredSession session = writeScatteredSession(m_fixture->path("."));
    ReplayingPanel replay(session.files);
    const quint16 port = replay.port();
    QVERIFY(port != 0);
    LocalClient client(port);
    QTRY_VERIFY(client.isConnected());
    for (qsizetype turn = 0; turn < session.clientBytes.size(); ++turn) {
        client.socket.write(session.clientBytes.mid(turn, 1));
        QTRY_COMPARE(client.received, session.panelBytes.first(turn + 1));
    }

    QString output;
    QCOMPARE(replay.finish(output), 0);
    QVERIFY2(output.contains("in the order of its clock: Corvantis Rev. 1.0.1 Fecha "
                             "7_3_2024-Hora 23_30_9.csv, ") &&
                 output.contains("Replay matched the log") &&
                 output.contains(session.missingAddress + ": a client's block without"),
             qPrintable(output));
}

QTEST_MAIN(ReplayTest)
#include "tst_replay.moc"
