// Opening and closing the bridge, endpoint entry and the relay, end to end: the real window
// offscreen, a panel and clients on real loopback sockets.

#include "app/SharedTables.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "support/FormFixture.h"
#include "support/PanelServer.h"
#include "support/TestData.h"
#include "support/TimerEvents.h"
#include "window/platform/CaretRest.h"
#include "window/platform/FontColour.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace {
// Reads until count bytes have come or the time is up.
QByteArray receive(QTcpSocket& socket, qsizetype count, int milliseconds = 5000)
{
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (received.size() < count && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        received += socket.readAll();
    }
    return received;
}

// Shows the window and waits until it holds the keyboard, as after a start.
bool showActive(TForm1& form)
{
    form.show();
    return QTest::qWaitForWindowActive(&form);
}
} // namespace

class BridgeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensAndClosesOnUserPress();
    void emptyAddressEndsClosedWithoutMessage();
    void refusedOpeningStartsNoPanelLink_data();
    void refusedOpeningStartsNoPanelLink();
    void localPortInUseShowsMessage();
    void refusedConnectClosesWithErrorText();
    void remoteCloseDropsClientsAndShowsText();
    void userCloseWhileConnectedShowsRestingText();
    void reopeningKeepsFreshStatus();
    void endpointEdits_data();
    void endpointEdits();
    void invalidEditClosesOpenBridge();
    void localPortEditJumpsBackAndCloses();
    void addressListGrowsOnEnterAndExit();
    void typedAddressJoinsListAndCompletes();
    void focusStartsInFirstFieldNotToolBar();
    void caretRestsUntilTheNextInput();
    void localClientsAreReported();
    void localClientResetLeavesOthersConnected_data();
    void localClientResetLeavesOthersConnected();
    void relaysEveryByteValueBothWays();
    void panelBlockReachesEveryClientOnly();
    void bytesSentWhileConnectingArrive();
    void shownPanelEndsWithLastBlockSize();
    void bytesHeldBackAtCloseAreReported_data();
    void bytesHeldBackAtCloseAreReported();
    void activityIndicatorCycles();
    void indicatorStepsOnlyOnScreen_data();
    void indicatorStepsOnlyOnScreen();

private:
    TForm1& openBridgeToPanel();
    std::unique_ptr<QTcpSocket> connectClient();
    QTcpSocket* acceptedPanelSide();

    std::unique_ptr<FormFixture> m_fixture;
    std::unique_ptr<QTcpServer> m_panel;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
};

void BridgeTest::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_fixture->writeMarkedLanguageFile(0);
    m_fixture->writeFile("corvantis.INI",
                         "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) + "\n");
    m_panel = std::make_unique<QTcpServer>();
    QVERIFY(m_panel->listen(QHostAddress::LocalHost, 0));
}

void BridgeTest::cleanup()
{
    m_clients.clear();
    m_fixture.reset();
    m_panel.reset();
}

TForm1& BridgeTest::openBridgeToPanel()
{
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(m_panel->serverPort()));
    form.Conecta->click();
    return form;
}

std::unique_ptr<QTcpSocket> BridgeTest::connectClient()
{
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, m_fixture->form().session().localPort());
    return client;
}

QTcpSocket* BridgeTest::acceptedPanelSide()
{
    if (!m_panel->hasPendingConnections() && !m_panel->waitForNewConnection(5000))
        return nullptr;
    return m_panel->nextPendingConnection();
}

void BridgeTest::opensAndClosesOnUserPress()
{
    TForm1& form = openBridgeToPanel();
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L0"));
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), QStringLiteral("127.0.0.1"));
    QVERIFY(form.session().listening());
    QTRY_COMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R2"));
    QVERIFY(form.ProgressBar2->isVisibleTo(&form));

    form.Conecta->click();
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QVERIFY(!form.session().listening());
    QVERIFY(!form.session().panelLinkUp());
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L1"));
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), QString());
    QVERIFY(!form.ProgressBar2->isVisibleTo(&form));
    QVERIFY(m_fixture->errors.isEmpty());
}

void BridgeTest::emptyAddressEndsClosedWithoutMessage()
{
    TForm1& form = m_fixture->create();
    form.Conecta->click();

    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QVERIFY(!form.session().listening());
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R0"));
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L1"));
    QVERIFY(m_fixture->errors.isEmpty());
    QVERIFY(form.TTCPClient->Enabled());
    QCOMPARE(form.TTCPClient->Interval(), 2000);
    form.TTCPClient->fire();
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R1"));
}

void BridgeTest::refusedOpeningStartsNoPanelLink_data()
{
    QTest::addColumn<bool>("panelListens");
    QTest::addColumn<bool>("breakAddress");
    QTest::newRow("port typed 0, panel listening") << true << false;
    QTest::newRow("port typed 0, nothing listening") << false << false;
    QTest::newRow("address cut short, panel listening") << true << true;
}

// The check at opening reads the edits as they stand; an opening it refuses must not reach
// the panel stored last, whose reports would then overwrite what the check shows.
void BridgeTest::refusedOpeningStartsNoPanelLink()
{
    QFETCH(bool, panelListens);
    QFETCH(bool, breakAddress);
    const quint16 panelPort = panelListens ? m_panel->serverPort() : closedPort();
    TForm1& form = m_fixture->create();
    QVERIFY(showActive(form));
    form.EDTCPDir->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.RemotePort);
    QTest::keyClick(form.RemotePort, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(form.RemotePort, QString::number(panelPort));
    if (breakAddress) {
        QTest::keyClick(form.RemotePort, Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R6"));
    } else {
        QTest::keyClick(form.RemotePort, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(form.RemotePort, QStringLiteral("0"));
        QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R5"));
    }

    QTest::mouseClick(form.Conecta, Qt::LeftButton);

    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R0"));
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L1"));
    QVERIFY(!m_panel->waitForNewConnection(500));
    QCoreApplication::processEvents();
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R0"));
    QVERIFY(!form.TTCPClient->Enabled());
    QVERIFY(m_fixture->errors.isEmpty());
}

void BridgeTest::localPortInUseShowsMessage()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    m_fixture->writeFile("corvantis.INI", "[Form1]\nServerPortTCP.Text=" +
                                              QByteArray::number(holder.serverPort()) + "\n");
    TForm1& form = openBridgeToPanel();

    QCOMPARE(m_fixture->errors, QStringList{QStringLiteral("M0")});
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), QString());
    QVERIFY(!m_panel->waitForNewConnection(200));
}

void BridgeTest::refusedConnectClosesWithErrorText()
{
    const quint16 nothingListens = closedPort();
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(nothingListens));
    form.Conecta->click();
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), QStringLiteral("127.0.0.1"));

    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R3"));
    QCOMPARE(form.TTCPClient->Interval(), 2000);
    QVERIFY(form.TTCPClient->Enabled());
    QVERIFY(!form.session().listening());
    form.TTCPClient->fire();
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R1"));
    QCOMPARE(form.Conecta->ImageIndex(), 4);
}

void BridgeTest::remoteCloseDropsClientsAndShowsText()
{
    TForm1& form = openBridgeToPanel();
    QTcpSocket* panelSide = acceptedPanelSide();
    QVERIFY(panelSide);
    auto client = connectClient();
    QTRY_COMPARE(form.session().clientCount(), 1);

    panelSide->close();
    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R4"));
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(form.TTCPClient->Enabled());
    QCOMPARE(form.TTCPClient->Interval(), 1000);
}

void BridgeTest::userCloseWhileConnectedShowsRestingText()
{
    TForm1& form = openBridgeToPanel();
    QTRY_VERIFY(panelLinkShown(form));
    form.Conecta->click();

    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R1"));
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QVERIFY(form.TTCPClient->Enabled());
}

void BridgeTest::reopeningKeepsFreshStatus()
{
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(closedPort()));
    form.Conecta->click();
    QTRY_COMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R3"));

    form.RemotePort->setText(QString::number(m_panel->serverPort()));
    form.Conecta->click();
    QTRY_COMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R2"));
    QVERIFY(!form.TTCPClient->Enabled());
    QTest::qWait(2200);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R2"));
}

void BridgeTest::endpointEdits_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QColor>("addressColour");
    QTest::addColumn<QColor>("portColour");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("host");

    const QColor blue(Qt::blue);
    const QColor red(Qt::red);
    QTest::newRow("valid") << "10.1.2.3"
                           << "4000" << blue << blue << "R1"
                           << "10.1.2.3";
    QTest::newRow("leading zeros") << "010.001.2.3"
                                   << "4000" << blue << blue << "R1"
                                   << "10.1.2.3";
    QTest::newRow("hexadecimal part") << "$A.1.2.0x3"
                                      << "4000" << blue << blue << "R1"
                                      << "10.1.2.3";
    QTest::newRow("port zero") << "10.1.2.3"
                               << "0" << blue << red << "R5"
                               << "";
    QTest::newRow("port empty") << "10.1.2.3"
                                << "" << blue << red << "R5"
                                << "";
    QTest::newRow("port beyond range") << "10.1.2.3"
                                       << "65536" << blue << red << "R5"
                                       << "";
    QTest::newRow("address partial") << "10.1.2"
                                     << "4000" << red << blue << "R6"
                                     << "";
    QTest::newRow("address trailing blank") << "10.1.2.3 "
                                            << "4000" << red << blue << "R6"
                                            << "";
}

void BridgeTest::endpointEdits()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QColor, addressColour);
    QFETCH(QColor, portColour);
    QFETCH(QString, status);
    QFETCH(QString, host);

    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(address);
    form.RemotePort->setText(port);

    QCOMPARE(FontColour(form.EDTCPDir), addressColour);
    QCOMPARE(FontColour(form.RemotePort), portColour);
    QCOMPARE(form.SB->panelText(RemoteStatePanel), status);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    if (!host.isEmpty()) {
        QCOMPARE(form.session().panelHost(), host);
        QCOMPARE(form.session().panelAddress(), host);
        QCOMPARE(form.session().panelPort(), port.toInt());
    }
}

void BridgeTest::invalidEditClosesOpenBridge()
{
    TForm1& form = openBridgeToPanel();
    QTRY_VERIFY(panelLinkShown(form));

    form.RemotePort->setText(QStringLiteral("0"));
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QVERIFY(!form.session().listening());
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R5"));
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L1"));
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), QString());
    form.TTCPClient->fire();
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R1"));
}

void BridgeTest::localPortEditJumpsBackAndCloses()
{
    TForm1& form = openBridgeToPanel();
    const QString port = form.ServerPortTCP->text();

    form.ServerPortTCP->setText(QString());
    QCOMPARE(form.ServerPortTCP->text(), port);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QVERIFY(!form.session().listening());

    form.ServerPortTCP->setText(QStringLiteral("2345"));
    QCOMPARE(form.session().localPort(), 2345);
}

void BridgeTest::addressListGrowsOnEnterAndExit()
{
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("10.0.0.1"));
    form.EDTCPDirKeyPress(QChar(13));
    form.EDTCPDirKeyPress(QChar(13));
    form.EDTCPDirKeyPress(QChar('a'));
    form.EDTCPDir->setEditText(QStringLiteral("10.0.0.256"));
    form.EDTCPDirKeyPress(QChar(13));
    form.EDTCPDir->setEditText(QStringLiteral("10.0.0.2"));
    form.EDTCPDirExit();

    QCOMPARE(form.EDTCPDir->count(), 2);
    QCOMPARE(form.EDTCPDir->itemText(0), QStringLiteral("10.0.0.1"));
    QCOMPARE(form.EDTCPDir->itemText(1), QStringLiteral("10.0.0.2"));
}

void BridgeTest::typedAddressJoinsListAndCompletes()
{
    TForm1& form = m_fixture->create();
    QVERIFY(showActive(form));
    form.EDTCPDir->setFocus(Qt::TabFocusReason);
    QWidget* box = QApplication::focusWidget();
    QVERIFY(box);

    QTest::keyClicks(box, QStringLiteral("127.0.0.1"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(form.EDTCPDir->count(), 1);
    QTest::keyClicks(box, QStringLiteral("x"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(form.EDTCPDir->count(), 1);

    // Leaving the box by the keyboard adds a new valid address as well.
    form.EDTCPDir->clearEditText();
    QTest::keyClicks(box, QStringLiteral("10.1.2.3"));
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.RemotePort);
    QCOMPARE(form.EDTCPDir->count(), 2);
    QCOMPARE(form.EDTCPDir->itemText(0), QStringLiteral("127.0.0.1"));
    QCOMPARE(form.EDTCPDir->itemText(1), QStringLiteral("10.1.2.3"));

    // Typing the start of an entry completes it, the rest selected, and the change handler
    // sees the whole address.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), box);
    form.EDTCPDir->clearEditText();
    QTest::keyClicks(box, QStringLiteral("10"));
    QCOMPARE(form.EDTCPDir->currentText(), QStringLiteral("10.1.2.3"));
    QCOMPARE(form.EDTCPDir->lineEdit()->selectedText(), QStringLiteral(".1.2.3"));
    QCOMPARE(FontColour(form.EDTCPDir), QColor(Qt::blue));
}

void BridgeTest::focusStartsInFirstFieldNotToolBar()
{
    TForm1& form = m_fixture->create();
    QVERIFY(showActive(form));

    QCOMPARE(QApplication::focusWidget(), form.ServerPortTCP);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
    // The fields and the log buttons come first; the tool bar follows them (tst_keyboard).
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!qobject_cast<QToolButton*>(QApplication::focusWidget()));
    }
}

void BridgeTest::caretRestsUntilTheNextInput()
{
    const int flashTime = QApplication::cursorFlashTime();
    if (flashTime <= 0)
        QSKIP("the platform does not blink the caret");
    // Long enough to see the caret blink twice before it rests.
    const auto restAfter = std::chrono::milliseconds(flashTime * 3 / 2);
    CaretRest caretRest(restAfter);
    qApp->installEventFilter(&caretRest);
    TForm1& form = m_fixture->create();
    QVERIFY(showActive(form));
    QWidget* field = QApplication::focusWidget();
    QCOMPARE(field, form.ServerPortTCP);
    const auto blinksWithinOnePeriod = [field, flashTime] {
        TimerEventCounter ticks(field);
        QTest::qWait(flashTime);
        return ticks.count();
    };

    QTest::qWait(int(restAfter.count()) * 2);
    QCOMPARE(blinksWithinOnePeriod(), 0);
    QTest::keyClick(field, Qt::Key_End);
    QVERIFY(blinksWithinOnePeriod() >= 1);
    QTest::qWait(int(restAfter.count()) * 2);
    QCOMPARE(blinksWithinOnePeriod(), 0);
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(blinksWithinOnePeriod() >= 1);
}

void BridgeTest::localClientsAreReported()
{
    TForm1& form = openBridgeToPanel();
    auto first = connectClient();
    QTRY_COMPARE(form.SB->panelText(ClientAddressPanel), QStringLiteral("127.0.0.1"));
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L2"));
    QVERIFY(form.ProgressBar1->isVisibleTo(&form));

    // At once: the two seconds it may still receive answers for stay out of sight.
    first->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!form.ProgressBar1->isVisibleTo(&form), 1000);
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L2"));
    QVERIFY(form.TTCPServer->Enabled());
    form.TTCPServer->fire();
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L0"));
}

void BridgeTest::localClientResetLeavesOthersConnected_data()
{
    QTest::addColumn<bool>("panelStreaming");
    QTest::newRow("idle link") << false;
    // Bytes keep going to the leaving client, so its reset is also met by a send.
    QTest::newRow("panel streaming") << true;
}

void BridgeTest::localClientResetLeavesOthersConnected()
{
    QFETCH(bool, panelStreaming);
    TForm1& form = openBridgeToPanel();
    QTcpSocket* panelSide = acceptedPanelSide();
    QVERIFY(panelSide);
    QTRY_VERIFY(panelLinkShown(form));
    auto staying = connectClient();
    auto leaving = connectClient();
    QTRY_COMPARE(form.session().clientCount(), 2);
    QTimer stream;
    connect(&stream, &QTimer::timeout, [&] { panelSide->write(QByteArray(16 * 1024, 'x')); });
    if (panelStreaming) {
        leaving->setReadBufferSize(1);
        stream.start(2);
        QTest::qWait(200);
    }

    linger reset{1, 0};
    ::setsockopt(int(leaving->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    leaving->abort();
    QTRY_COMPARE(form.session().clientCount(), 1);
    stream.stop();

    // Once the window has been told of the client's end, it has been told of everything before.
    QTRY_VERIFY(form.TTCPServer->Enabled());
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    QVERIFY(form.session().panelLinkUp());
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R2"));
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L2"));
    panelSide->write("still here");
    QByteArray received;
    QTRY_VERIFY((received += staying->readAll()).endsWith("still here"));
    QVERIFY(m_fixture->errors.isEmpty());
}

void BridgeTest::relaysEveryByteValueBothWays()
{
    TForm1& form = openBridgeToPanel();
    QTcpSocket* panelSide = acceptedPanelSide();
    QVERIFY(panelSide);
    QTRY_VERIFY(panelLinkShown(form));
    auto client = connectClient();
    QTRY_COMPARE(form.session().clientCount(), 1);

    const QByteArray bytes = allByteValues();
    client->write(bytes);
    QCOMPARE(receive(*panelSide, bytes.size()), bytes);
    panelSide->write(bytes);
    QCOMPARE(receive(*client, bytes.size()), bytes);

    QTRY_VERIFY(form.SB->panelText(RemoteBlockPanel).startsWith(QStringLiteral("RX:")));
    QVERIFY(
        form.TrafficMemo->lines().constFirst().startsWith(QStringLiteral("127.0.0.1: 00 01 02 ")));
    QTRY_VERIFY(form.TrafficMemo->lines().constLast().startsWith(QStringLiteral("RX:")));
}

void BridgeTest::panelBlockReachesEveryClientOnly()
{
    TForm1& form = openBridgeToPanel();
    QTcpSocket* panelSide = acceptedPanelSide();
    QVERIFY(panelSide);
    QTRY_VERIFY(panelLinkShown(form));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectClient());
    QTRY_COMPARE(form.session().clientCount(), 3);

    clients[0]->write("from one client");
    QCOMPARE(receive(*panelSide, 15), QByteArray("from one client"));
    panelSide->write("to all");
    for (auto& client : clients)
        QCOMPARE(receive(*client, 6), QByteArray("to all"));
    QTest::qWait(100);
    for (auto& client : clients)
        QCOMPARE(client->readAll(), QByteArray());
    QCOMPARE(form.SB->panelText(LocalBlockPanel), QStringLiteral("RX:15"));
    QCOMPARE(form.SB->panelText(RemoteBlockPanel), QStringLiteral("RX:6"));
}

void BridgeTest::bytesSentWhileConnectingArrive()
{
    // A panel whose listen queue is full drops the bridge's connection request until room is
    // made, so the bridge stays in the connecting state while a client already sends.
    PanelServer panel;
    QVERIFY(panel.listenSilently());
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    form.Conecta->click();
    auto client = connectClient();
    QTRY_COMPARE(form.session().clientCount(), 1);
    client->write("early bytes");
    QTest::qWait(300);
    QVERIFY(!form.session().panelLinkUp());
    QCOMPARE(form.SB->panelText(LocalBlockPanel), QString());

    panel.answer();
    QTRY_COMPARE_WITH_TIMEOUT(panel.received(0), QByteArray("early bytes"), 10000);
    QCOMPARE(form.Conecta->ImageIndex(), 5);
}

// The panel a person sees keeps up at the screen's pace and ends with the last block's size,
// while the monitor has every block in order.
void BridgeTest::shownPanelEndsWithLastBlockSize()
{
    TForm1& form = openBridgeToPanel();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTcpSocket* panelSide = acceptedPanelSide();
    QVERIFY(panelSide);
    QTRY_VERIFY(panelLinkShown(form));
    auto client = connectClient();
    QTRY_COMPARE(form.session().clientCount(), 1);

    const QList<int> sizes{7, 300, 12};
    for (int size : sizes) {
        client->write(QByteArray(size, 'x'));
        QCOMPARE(receive(*panelSide, size).size(), size);
    }
    QTRY_COMPARE(form.SB->panelText(LocalBlockPanel), QStringLiteral("RX:12"));
    const QLabel* shown = form.SB->findChildren<QLabel*>().at(LocalBlockPanel);
    QTRY_COMPARE(shown->text(), QStringLiteral("RX:12"));
    QStringList lines = form.TrafficMemo->lines();
    QCOMPARE(lines.size(), sizes.size());
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(lines[i].size(), QStringLiteral("127.0.0.1: ").size() + 3 * sizes[i]);
}

void BridgeTest::bytesHeldBackAtCloseAreReported_data()
{
    QTest::addColumn<bool>("panelCongested");
    QTest::newRow("connect times out") << false;
    QTest::newRow("user closes while the panel does not read") << true;
}

// Bytes that flow control held back in a client when the bridge closes are read and
// reported like every relayed block: panel 2, a monitor line and a log record.
void BridgeTest::bytesHeldBackAtCloseAreReported()
{
    QFETCH(bool, panelCongested);
    PanelServer stalled;
    QVERIFY(stalled.listenSilently());
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(
        QString::number(panelCongested ? m_panel->serverPort() : stalled.port()));
    form.session().setConnectTimeout(std::chrono::milliseconds(1000));
    form.Log->click();
    form.Conecta->click();
    std::unique_ptr<QTcpSocket> panelSide;
    std::unique_ptr<QTcpSocket> filler;
    if (panelCongested) {
        panelSide.reset(acceptedPanelSide());
        QVERIFY(panelSide);
        panelSide->setReadBufferSize(1024);
        QTRY_VERIFY(panelLinkShown(form));
        filler = connectClient();
        filler->write(QByteArray(8 * 1024 * 1024, 'f'));
        QTRY_VERIFY(form.session().panelLinkCongested());
    }
    auto client = connectClient();
    QTRY_COMPARE(form.session().clientCount(), panelCongested ? 2 : 1);
    client->write("LOST?");
    QTest::qWait(300);
    QVERIFY(!form.TrafficMemo->lines().contains("127.0.0.1: 4C 4F 53 54 3F "));

    if (panelCongested)
        form.Conecta->click();
    QTRY_COMPARE_WITH_TIMEOUT(form.Conecta->ImageIndex(), 4, 5000);

    QCOMPARE(form.SB->panelText(LocalBlockPanel), QStringLiteral("RX:5"));
    QVERIFY(form.TrafficMemo->lines().contains("127.0.0.1: 4C 4F 53 54 3F "));
    const QStringList logs = QDir(m_fixture->path("Log")).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    // The recorder writes behind the relay.
    QTRY_VERIFY(m_fixture->readFile("Log/" + logs.constFirst())
                    .contains(";;127.0.0.1: 4C 4F 53 54 3F \r\n"));
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
}

void BridgeTest::activityIndicatorCycles()
{
    TForm1& form = m_fixture->create();
    form.ProgressBar1->setPosition(90);
    form.PB1TimerTimer();
    QCOMPARE(form.ProgressBar1->Position(), 95);
    form.PB1TimerTimer();
    QCOMPARE(form.ProgressBar1->Position(), 0);
    form.PB1TimerTimer();
    QCOMPARE(form.ProgressBar1->Position(), 5);
}

void BridgeTest::indicatorStepsOnlyOnScreen_data()
{
    QTest::addColumn<QString>("away");
    QTest::addColumn<qint64>("awayMs");
    QTest::addColumn<qint64>("writeZeroAfterMs");
    QTest::addColumn<int>("position");

    // From 10, with 20 ms steps of 5 that wrap at 100 to 0.
    QTest::newRow("window hidden") << "window" << qint64(1013) << qint64(-1) << 60;
    QTest::newRow("window minimized") << "minimized" << qint64(1013) << qint64(-1) << 60;
    QTest::newRow("bar hidden") << "bar" << qint64(1013) << qint64(-1) << 60;
    QTest::newRow("position written while away") << "window" << qint64(600) << qint64(400) << 50;
    QTest::newRow("a week away") << "window" << qint64(7 * 24 * 3600 * 1000 + 40) << qint64(-1)
                                 << 20;
}

// The bar's timer wakes nobody while the bar is off screen, and the bar comes back where the
// steps it missed would have put it.
void BridgeTest::indicatorStepsOnlyOnScreen()
{
    QFETCH(QString, away);
    QFETCH(qint64, awayMs);
    QFETCH(qint64, writeZeroAfterMs);
    QFETCH(int, position);
    qint64 now = 5000;
    Clock::SetMonotonicForTesting([&now] { return now; });
    const auto restoreClock = qScopeGuard([] { Clock::SetMonotonicForTesting({}); });

    TForm1& form = m_fixture->create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.PB1Timer->isCounting());
    form.LocalClientConnected();
    QVERIFY(form.PB1Timer->isCounting());

    if (away == "window")
        form.hide();
    else if (away == "minimized")
        form.showMinimized();
    else
        form.ProgressBar1->setVisible(false);
    // Spinning without waiting lets no tick of a resumed timer in before the checks below.
    QElapsedTimer waited;
    waited.start();
    while (form.PB1Timer->isCounting() && waited.elapsed() < 5000)
        QCoreApplication::processEvents();
    QVERIFY(!form.PB1Timer->isCounting());
    QVERIFY(form.PB1Timer->Enabled());
    form.ProgressBar1->setPosition(10);
    if (writeZeroAfterMs >= 0) {
        now += writeZeroAfterMs;
        form.ProgressBar1->setPosition(0);
        now += awayMs - writeZeroAfterMs;
    } else {
        now += awayMs;
    }
    QCoreApplication::processEvents();
    QCOMPARE(form.ProgressBar1->Position(), writeZeroAfterMs >= 0 ? 0 : 10);

    if (away == "window")
        form.show();
    else if (away == "minimized")
        form.showNormal();
    else
        form.ProgressBar1->setVisible(true);
    waited.restart();
    while (!form.PB1Timer->isCounting() && waited.elapsed() < 5000)
        QCoreApplication::processEvents();
    QVERIFY(form.PB1Timer->isCounting());
    QCOMPARE(form.ProgressBar1->Position(), position);
}

QTEST_MAIN(BridgeTest)
#include "tst_bridge.moc"
