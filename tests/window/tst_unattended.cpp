// A bridge left running on its own: the tray icon's tip and mark follow the bridge, the
// bridge opens again when asked to after the panel link ends, opens at start when asked to,
// and starts out of sight with --hidden. Here without a notification area; the cases that
// need one are in tst_trayxvfb.

#include "app/SharedTables.h"
#include "platform/Timer.h"
#include "support/FormFixture.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"
#include "window/platform/StatusBar.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QtTest>

namespace {
// For waits that include a reopening: the timer's interval has to pass before the attempt even
// starts.
constexpr int LinkWaitMilliseconds = 10000;

// The colour of the mark in the icon's lower right corner, where the program draws it.
QColor markColour(const TForm1& form)
{
    // In a 32 by 32 picture the pixel (24, 24) is the middle of the lower right quarter, away from
    // the edge of the mark, where blending could change the colour.
    const QImage image = form.TrayIcon->icon().pixmap(32, 32).toImage();
    return image.pixelColor(24, 24);
}

// Grey goes with a closed bridge, amber with one that listens without a panel link, and green with
// one connected to the panel. The tests compare the exact values.
const QColor Grey(0x80, 0x80, 0x80);
const QColor Amber(0xF0, 0xB0, 0x00);
const QColor Green(0x20, 0xA0, 0x30);

QString listening(quint16 port, int clients)
{
    return QStringLiteral("Corvantis\nListening on 127.0.0.1:%1, local clients: %2")
        .arg(port)
        .arg(clients);
}

// Found by object name among the form's children. The timer is there without ReopenSeconds too, so
// the tests can ask it whether it is counting in those rows as well.
Timer* reopenTimer(TForm1& form)
{
    return form.findChild<Timer*>(QStringLiteral("reopenTimer"));
}
} // namespace

class UnattendedTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around each test function and each row of its data, so no row
    // sees the settings, errors or connections of another.
    void init();
    void cleanup();

    void tipAndMarkFollowTheBridge();
    void tipSpeaksTheCurrentLanguage();
    void panelComingBack_data();
    void panelComingBack();
    void refusedRetriesStopAtUserPress();
    void portStaysTakenWhileWaitingToReopen();
    void failedListeningIsRetriedWithOneBox_data();
    void failedListeningIsRetriedWithOneBox();
    void userCloseAndEditsNeverReopen_data();
    void userCloseAndEditsNeverReopen();
    void openAtStart_data();
    void openAtStart();
    void openAtStartReportsUnusableEndpoint_data();
    void openAtStartReportsUnusableEndpoint();
    void startHiddenMinimizesWithoutNotificationArea();

private:
    TForm1& createWithSettings(const QByteArray& bridgeSection);
    TForm1& openBridgeToPanel(const QByteArray& bridgeSection);

    std::unique_ptr<FormFixture> m_fixture;
    // Held by pointer because some tests destroy the server in mid-run and may put a new one in
    // its place, as a panel that goes away and returns.
    std::unique_ptr<PanelServer> m_panel;
    quint16 m_localPort = 0;
};

void UnattendedTest::init()
{
    m_fixture = std::make_unique<FormFixture>();
    // Turns the program's texts into codes such as "R2" and "M0", which the tests compare without
    // depending on the wording.
    m_fixture->writeMarkedLanguageFile(0);
    m_panel = std::make_unique<PanelServer>();
    QVERIFY(m_panel->listen());
    // Picked while the panel already listens on its own port, so the two ports cannot be the same.
    m_localPort = closedPort();
}

void UnattendedTest::cleanup()
{
    // The form goes before the panel. In the other order the form would see its link end during
    // the cleanup and react to it.
    m_fixture.reset();
    m_panel.reset();
}

// The file has to be complete before create, as the form takes its settings from there. The text
// passed in goes to the end of the file, under [Bridge]; it may be empty, and each of its lines
// brings its own line break.
TForm1& UnattendedTest::createWithSettings(const QByteArray& bridgeSection)
{
    m_fixture->writeFile("corvantis.INI",
                         "[Form1]\nServerPortTCP.Text=" + QByteArray::number(m_localPort) +
                             "\nRemotePort.Text=" + QByteArray::number(m_panel->port()) +
                             "\n[Bridge]\n" + bridgeSection);
    return m_fixture->create();
}

// Returns right after the press, when the link may not stand yet, so callers wait for it on the
// side they need. The remote port needs no typing because it came from the settings.
TForm1& UnattendedTest::openBridgeToPanel(const QByteArray& bridgeSection)
{
    TForm1& form = createWithSettings(bridgeSection);
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    return form;
}

void UnattendedTest::tipAndMarkFollowTheBridge()
{
    // A panel whose queues are full (one connection taken but not served, one waiting in the
    // kernel) does not answer the bridge until it serves them: meanwhile the bridge listens
    // without a panel link.
    QTcpServer panel;
    // The least the kernel can be asked to queue, so that few connections are enough to fill it.
    panel.setListenBacklogSize(0);
    // QTcpServer stops accepting while this many connections wait to be fetched, so the next one
    // stays in the kernel's queue.
    panel.setMaxPendingConnections(1);
    QVERIFY(panel.listen(QHostAddress::LocalHost));
    QTcpSocket waiting[2];
    waiting[0].connectToHost(QHostAddress::LocalHost, panel.serverPort());
    // The first connection has to be taken by the server before the second comes, so that the
    // second is the one left to fill the kernel's queue.
    QTRY_VERIFY(panel.hasPendingConnections());
    waiting[1].connectToHost(QHostAddress::LocalHost, panel.serverPort());
    // This succeeds although the server has not accepted it: the kernel completes the connection
    // on its own while there is room.
    QVERIFY(waiting[1].waitForConnected(5000));
    TForm1& form = createWithSettings({});
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));
    QCOMPARE(markColour(form), Grey);

    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    // Replaces the port from the settings, which is that of m_panel, with that of the server set
    // up here.
    form.RemotePort->setText(QString::number(panel.serverPort()));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTRY_COMPARE(form.TrayIcon->toolTip(), listening(m_localPort, 0));
    QCOMPARE(markColour(form), Amber);

    // A moment later the tip must still say the same: an unanswered attempt is neither a link nor
    // an end.
    QTest::qWait(200);
    QCOMPARE(form.TrayIcon->toolTip(), listening(m_localPort, 0));
    for (int served = 0; served < 2; ++served) {
        QTRY_VERIFY(panel.hasPendingConnections());
        // Fetching a connection lets the server accept the next, so two rounds clear the one it
        // held and the one in the kernel's queue.
        delete panel.nextPendingConnection();
    }
    const QString connected =
        QStringLiteral("\nConnected to the panel at 127.0.0.1:%1").arg(panel.serverPort());
    // The kernel repeats the unanswered connection request at growing intervals, and the link
    // comes up with one of those repeats. That takes seconds, hence the longer limit.
    QTRY_COMPARE_WITH_TIMEOUT(form.TrayIcon->toolTip(), listening(m_localPort, 0) + connected,
                              10000);
    QCOMPARE(markColour(form), Green);
    QTRY_VERIFY(panel.hasPendingConnections());
    // A pending connection is a child of its server. Declared after the server, this pointer is
    // destroyed first, so the socket is not deleted twice.
    std::unique_ptr<QTcpSocket> link(panel.nextPendingConnection());

    LocalClient first(m_localPort);
    LocalClient second(m_localPort);
    QTRY_COMPARE(form.TrayIcon->toolTip(), listening(m_localPort, 2) + connected);
    first.socket.disconnectFromHost();
    QTRY_COMPARE(form.TrayIcon->toolTip(), listening(m_localPort, 1) + connected);

    // A block relayed is no change of state.
    const QIcon icon = form.TrayIcon->icon();
    second.socket.write("ping");
    QByteArray received;
    // The macro evaluates this again at each poll, so bytes that arrive in pieces add up, and an
    // evaluation with nothing new adds nothing.
    QTRY_COMPARE(received += link->readAll(), QByteArray("ping"));
    // Setting a newly drawn icon would change the key. An equal key shows that relaying data does
    // not redraw the icon.
    QCOMPARE(form.TrayIcon->icon().cacheKey(), icon.cacheKey());

    link->close();
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));
    QCOMPARE(markColour(form), Grey);
    // The settings do not ask for reopening, so the end of the panel link closes the bridge as a
    // whole, with its listening.
    QCOMPARE(form.Conecta->ImageIndex(), 4);
}

void UnattendedTest::tipSpeaksTheCurrentLanguage()
{
    const QDir languages(qEnvironmentVariable("CORVANTIS_SOURCE_DIR") + "/resources/lang");
    // The real language files are copied in, since the marked file from init covers language 0
    // alone.
    for (const char* name : {"CorvantisLangDeutsche.ini", "CorvantisLangEnglish.ini"})
        QVERIFY(QFile::copy(languages.filePath(name), m_fixture->path(name)));
    m_fixture->writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=2\n");
    TForm1& form = m_fixture->create();
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBrücke geschlossen"));

    // Changing the number alone leaves the texts on screen as they are; ApplyLanguageTexts brings
    // them, the tip included, into the new language.
    CurrentLanguage = 1;
    form.ApplyLanguageTexts();
    QTRY_COMPARE(form.TrayIcon->toolTip(), QStringLiteral("Corvantis\nBridge closed"));
}

void UnattendedTest::panelComingBack_data()
{
    QTest::addColumn<QByteArray>("bridgeSection");
    QTest::addColumn<bool>("reopens");

    QTest::newRow("ReopenSeconds=1") << QByteArray("ReopenSeconds=1\n") << true;
    QTest::newRow("ReopenSeconds=0") << QByteArray("ReopenSeconds=0\n") << false;
    // A settings file without the key has to behave like one with 0.
    QTest::newRow("no key") << QByteArray() << false;
}

void UnattendedTest::panelComingBack()
{
    QFETCH(QByteArray, bridgeSection);
    QFETCH(bool, reopens);

    TForm1& form = openBridgeToPanel(bridgeSection);
    QTRY_COMPARE(m_panel->openCount(), 1);
    QTRY_COMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R2"));
    // Kept because the server that returns must listen where the settings point, and the old
    // server is gone by then.
    const quint16 panelPort = m_panel->port();

    // The panel's interface restarts: the link ends, and for 3 s nothing listens.
    m_panel->close(0);
    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R4"));
    m_panel.reset();
    // With ReopenSeconds=1 this spans several attempts, all of them refused, so the later success
    // also shows that a refusal does not end the retries.
    QTest::qWait(3000);
    m_panel = std::make_unique<PanelServer>();
    QVERIFY(m_panel->listen(QHostAddress::LocalHost, panelPort));

    if (!reopens) {
        // Longer than two intervals of one second, so a timer that wrongly ran would have
        // connected by now.
        QTest::qWait(2500);
        QCOMPARE(form.Conecta->ImageIndex(), 4);
        // The new server counts from 0, so the link from before the restart is not in this number.
        QCOMPARE(m_panel->acceptedCount(), 0);
        QVERIFY(!reopenTimer(form)->isCounting());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->openCount(), 1, LinkWaitMilliseconds);
    QTRY_VERIFY(panelLinkShown(form));
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    LocalClient client(m_localPort);
    QTRY_VERIFY(client.isConnected());
    // All byte values, so that a byte dropped or changed on the way through the reopened bridge
    // would show.
    client.socket.write(allByteValues());
    QTRY_COMPARE(m_panel->received(0), allByteValues());
    // With the link back there is nothing left to retry.
    QVERIFY(!reopenTimer(form)->isCounting());
}

void UnattendedTest::refusedRetriesStopAtUserPress()
{
    TForm1& form = openBridgeToPanel("ReopenSeconds=1\n");
    QTRY_VERIFY(panelLinkShown(form));
    QTRY_COMPARE(m_panel->openCount(), 1);
    m_panel->close(0);
    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    // From here nothing listens on the panel's port, so the attempts are refused at once and do
    // not run into a time-out.
    m_panel.reset();
    Timer* timer = reopenTimer(form);
    // The setting is in seconds and the timer in milliseconds: 1 becomes 1000.
    QCOMPARE(timer->Interval(), 1000);

    // Each refused attempt arms the next one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QVERIFY(timer->isCounting());
        // Fired by hand to save the second of waiting. The attempt starts within the call, which
        // is why the button can be compared on the next line.
        timer->fire();
        QCOMPARE(form.Conecta->ImageIndex(), 5);
        // The timer rests while an attempt is under way, so two attempts cannot overlap; the
        // refusal starts it again.
        QVERIFY(!timer->isCounting());
        QTRY_VERIFY(timer->isCounting());
        QCOMPARE(form.Conecta->ImageIndex(), 4);
        QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R3"));
    }

    // The press opens once more, as it always does; its refusal is the user's to see.
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    // The user's press takes over from the retries, so the timer stops at once, before the outcome
    // is known.
    QVERIFY(!timer->isCounting());
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R3"));
    // Two and a half intervals: a retry armed by the refusal would have fired by then.
    QTest::qWait(2500);
    QVERIFY(!timer->isCounting());
    QCOMPARE(form.Conecta->ImageIndex(), 4);
}

// Another program on this machine tries to take the port while the bridge waits to reopen,
// and a client reconnects with its user code meanwhile.
void UnattendedTest::portStaysTakenWhileWaitingToReopen()
{
    TForm1& form = openBridgeToPanel("ReopenSeconds=2\n");
    QTRY_VERIFY(panelLinkShown(form));
    QTRY_COMPARE(m_panel->openCount(), 1);
    m_panel->close(0);
    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    // The button already shows the bridge as closed, yet the port checks below find it held:
    // waiting to reopen is a state of its own.
    QVERIFY(reopenTimer(form)->isCounting());

    QTcpServer intruder;
    QVERIFY(!intruder.listen(QHostAddress::LocalHost, m_localPort));
    QTcpServer everyAddress;
    // Taking the port on every address would also catch local clients, so that attempt has to fail
    // as well.
    QVERIFY(!everyAddress.listen(QHostAddress::AnyIPv4, m_localPort));

    LocalClient early(m_localPort);
    early.socket.write("1234 user code");
    // The client is cut off rather than left connected, so it can notice that its data went
    // nowhere.
    QTRY_COMPARE(early.socket.state(), QAbstractSocket::UnconnectedState);

    // The same port serves again once the bridge reopens, and nothing sent meanwhile arrives.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->openCount(), 1, LinkWaitMilliseconds);
    QCOMPARE(form.session().listenPort(), m_localPort);
    LocalClient client(m_localPort);
    QTRY_VERIFY(client.isConnected());
    client.socket.write("arm");
    // Connection 1 is the reopened link, 0 the one that was closed. Receiving exactly "arm" also
    // shows that the early client's bytes were not kept and sent later.
    QTRY_COMPARE(m_panel->received(1), QByteArray("arm"));
    QCOMPARE(m_panel->received(0), QByteArray());

    // Closed by the user, the bridge lets the port go.
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    // The same call that failed during the wait now succeeds.
    QVERIFY(intruder.listen(QHostAddress::LocalHost, m_localPort));
}

void UnattendedTest::failedListeningIsRetriedWithOneBox_data()
{
    QTest::addColumn<QByteArray>("bridgeSection");
    QTest::addColumn<bool>("retries");

    QTest::newRow("OpenAtStart, ReopenSeconds=1")
        << QByteArray("OpenAtStart=1\nRemoteAddress=127.0.0.1\nReopenSeconds=1\n") << true;
    QTest::newRow("OpenAtStart without ReopenSeconds")
        << QByteArray("OpenAtStart=1\nRemoteAddress=127.0.0.1\n") << false;
}

// Another program holds the port when the bridge opens on its own, and lets it go later.
void UnattendedTest::failedListeningIsRetriedWithOneBox()
{
    QFETCH(QByteArray, bridgeSection);
    QFETCH(bool, retries);

    // Holds the port before the form exists, so the first opening is bound to fail. The pointer
    // lets the test give the port up at a chosen moment.
    auto other = std::make_unique<QTcpServer>();
    QVERIFY(other->listen(QHostAddress::LocalHost, m_localPort));
    TForm1& form = createWithSettings(bridgeSection);
    QTRY_COMPARE(m_fixture->errors, QStringList{QStringLiteral("M0")});
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    // The failure is reported in both rows, but another try is armed only where ReopenSeconds asks
    // for it.
    QCOMPARE(reopenTimer(form)->isCounting(), retries);

    // Several tries fail meanwhile, with no box of their own.
    QTest::qWait(2500);
    // Still the one box from the first failure, although a one-second timer has tried again at
    // least twice in the first row.
    QCOMPARE(m_fixture->errors.size(), 1);
    other.reset();

    if (!retries) {
        // The port is free now; without ReopenSeconds that alone must not open the bridge.
        QTest::qWait(1500);
        QCOMPARE(form.Conecta->ImageIndex(), 4);
        QCOMPARE(m_panel->acceptedCount(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(panelLinkShown(form), LinkWaitMilliseconds);
    LocalClient client(m_localPort);
    QTRY_VERIFY(client.isConnected());
    client.socket.write("arm");
    QTRY_COMPARE(m_panel->received(0), QByteArray("arm"));
    // The success after the retries brings no box either.
    QCOMPARE(m_fixture->errors.size(), 1);
}

using FormAction = std::function<void(TForm1&)>;

void UnattendedTest::userCloseAndEditsNeverReopen_data()
{
    QTest::addColumn<FormAction>("act");

    QTest::newRow("press of Conecta")
        << FormAction([](TForm1& form) { QTest::mouseClick(form.Conecta, Qt::LeftButton); });
    QTest::newRow("edit of the remote port") << FormAction([](TForm1& form) {
        form.RemotePort->setFocus();
        // Takes a digit off the port. The change in the field is what closes the bridge, and no
        // button is pressed.
        QTest::keyClick(form.RemotePort, Qt::Key_Backspace);
    });
    QTest::newRow("edit of the local port") << FormAction([](TForm1& form) {
        form.ServerPortTCP->setFocus();
        QTest::keyClick(form.ServerPortTCP, Qt::Key_1);
    });
}

void UnattendedTest::userCloseAndEditsNeverReopen()
{
    QFETCH(FormAction, act);

    TForm1& form = openBridgeToPanel("ReopenSeconds=1\n");
    QTRY_VERIFY(panelLinkShown(form));

    act(form);

    // Compared without a wait, because the press or the edit closes the bridge before it returns.
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QVERIFY(!reopenTimer(form)->isCounting());
    // Longer than the interval of one second, so a reopening that was armed all the same would
    // show in the count of accepts below.
    QTest::qWait(1500);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(m_panel->acceptedCount(), 1);
}

void UnattendedTest::openAtStart_data()
{
    QTest::addColumn<QByteArray>("bridgeSection");
    QTest::addColumn<bool>("opens");

    QTest::newRow("asked, with an address")
        << QByteArray("OpenAtStart=1\nRemoteAddress=127.0.0.1\n") << true;
    QTest::newRow("not asked") << QByteArray("OpenAtStart=0\nRemoteAddress=127.0.0.1\n") << false;
}

void UnattendedTest::openAtStart()
{
    QFETCH(QByteArray, bridgeSection);
    QFETCH(bool, opens);

    TForm1& form = createWithSettings(bridgeSection);
    // The bridge is still closed when create returns. The opening runs later, from the event loop,
    // which gives a caller time to adjust the session first.
    QCOMPARE(form.Conecta->ImageIndex(), 4);

    if (opens) {
        QCOMPARE(form.EDTCPDir->currentText(), QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(panelLinkShown(form));
        LocalClient client(m_localPort);
        QTRY_VERIFY(client.isConnected());
        client.socket.write("arm");
        QTRY_COMPARE(m_panel->received(0), QByteArray("arm"));
    } else {
        QTest::qWait(500);
        QCOMPARE(form.Conecta->ImageIndex(), 4);
        // Without OpenAtStart the stored address is not even filled in, so the field starts empty.
        QCOMPARE(form.EDTCPDir->currentText(), QString());
        QCOMPARE(m_panel->acceptedCount(), 0);
    }
    QCOMPARE(m_fixture->errors, QStringList());

    // The address is stored only for a start that asks for it.
    form.EDTCPDir->setEditText(QStringLiteral("10.0.0.7"));
    // The settings are read back only after the form is destroyed, when they have been written.
    m_fixture->destroy();
    const QByteArray settings = m_fixture->readFile("corvantis.INI");
    // Reopening, never asked for, leaves no trace in the file.
    QVERIFY(!settings.contains("ReopenSeconds"));
    // Both sides are truth values: the new address must be in the file in the row that asks for
    // the opening and must be absent in the other.
    QCOMPARE(settings.contains("RemoteAddress=10.0.0.7\n"),
             bridgeSection.contains("OpenAtStart=1"));
}

void UnattendedTest::openAtStartReportsUnusableEndpoint_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("port");

    // An empty port column stands for the panel's real port, so in these rows the address is the
    // one thing wrong. With an empty address the key is left out of the file altogether.
    QTest::newRow("no address") << QByteArray() << QByteArray();
    QTest::newRow("octet above 255") << QByteArray("999.1.1.1") << QByteArray();
    QTest::newRow("host name") << QByteArray("localhost") << QByteArray();
    QTest::newRow("not a dotted quad") << QByteArray("127.0.0.1;x") << QByteArray();
    // The address is good here and the port lies outside 1 to 65535.
    QTest::newRow("port 0") << QByteArray("127.0.0.1") << QByteArray("0");
    QTest::newRow("port 70000") << QByteArray("127.0.0.1") << QByteArray("70000");
}

// Started hidden after a reboot, with a mistake in the settings file: the user hears of it
// once, in the language of the program, and the mistake stays in the file to be corrected.
void UnattendedTest::openAtStartReportsUnusableEndpoint()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, port);

    const QByteArray remotePort = port.isEmpty() ? QByteArray::number(m_panel->port()) : port;
    // Replaces the marked texts of the default language with a message that has all three places,
    // so the test sees which values the program fills in and in which order.
    m_fixture->writeFile("CorvantisLangSpanish.ini",
                         "[MessageBox]\nStartEndpointUnusable=Inicio: %1 / %2 / %3\n");
    // ReopenSeconds is set on purpose: an endpoint that cannot be used must not be tried again,
    // unlike a panel that does not answer.
    m_fixture->writeFile(
        "corvantis.INI",
        "[Form1]\nServerPortTCP.Text=" + QByteArray::number(m_localPort) +
            "\nRemotePort.Text=" + remotePort + "\n[Bridge]\nOpenAtStart=1\nReopenSeconds=1\n" +
            (address.isEmpty() ? QByteArray() : "RemoteAddress=" + address + "\n"));
    TForm1& form = m_fixture->create();
    form.startHidden();

    const QString expected = QStringLiteral("Inicio: %1 / %2 / %3")
                                 .arg(QString::fromLatin1(address), QString::fromLatin1(remotePort),
                                      m_fixture->path("corvantis.INI"));
    QTRY_COMPARE(m_fixture->errors, QStringList{expected});
    QCOMPARE(form.EDTCPDir->currentText(), QString::fromLatin1(address));
    // Longer than the reopening interval, so a second try would have left a second message.
    QTest::qWait(1500);
    QCOMPARE(m_fixture->errors.size(), 1);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    // The panel is listening all along, so 0 means that no attempt was made with a corrected or
    // guessed endpoint.
    QCOMPARE(m_panel->acceptedCount(), 0);

    m_fixture->destroy();
    const QByteArray settings = m_fixture->readFile("corvantis.INI");
    // The line breaks on both sides make it a match of the whole line. For the row without an
    // address this expects the key to be written with an empty value, ready to be filled in.
    QVERIFY2(settings.contains("\nRemoteAddress=" + address + "\n"), settings.constData());
    QVERIFY2(settings.contains("\nRemotePort.Text=" + remotePort + "\n"), settings.constData());
}

void UnattendedTest::startHiddenMinimizesWithoutNotificationArea()
{
    // The precondition of the case: with a notification area the window would stay hidden instead.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TForm1& form = createWithSettings({});

    form.startHidden();

    // A minimized window counts as visible in Qt, so the two checks together mean that it was
    // shown, but minimized, and can be reached without an icon.
    QTRY_VERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    QVERIFY(!form.TimerHide->Enabled());
}

QTEST_MAIN(UnattendedTest)
#include "tst_unattended.moc"
