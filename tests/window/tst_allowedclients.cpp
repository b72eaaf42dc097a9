// Who may connect, as the window's user meets it: a bridge opened to a network lets in the
// clients its settings allow and as many as they allow; any other is refused before it reaches
// the panel, leaves the status bar and the indicators alone and shows as one line in the
// traffic pane; a setting the bridge cannot read is reported once, in the user's language,
// refuses every client and stays in the settings file as written.

#include "app/SharedTables.h"
#include "platform/IniFile.h"
#include "platform/Timer.h"
#include "support/FormFixture.h"
#include "support/PanelServer.h"
#include "support/RawClient.h"
#include "support/TestData.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"
#include "window/traffic/TrafficMonitor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <memory>

namespace {
// 127.0.0.last, in host order.
constexpr quint32 loopback(int last)
{
    return 0x7F000000u | quint32(last);
}

// Connects from 127.0.0.last, which lets one machine play several clients. The port is taken from
// the session at the time of the call, so open the bridge first.
std::unique_ptr<RawClient> clientFrom(int last, const TForm1& form)
{
    return std::make_unique<RawClient>(quint16(form.session().listenPort()),
                                       RawClient::Reading::collect, 0, loopback(last));
}
} // namespace

class AllowedClientsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void strangerIsRefusedUnseen_data();
    void strangerIsRefusedUnseen();
    void unreadableSettingIsReportedAndRefusesEveryone_data();
    void unreadableSettingIsReportedAndRefusesEveryone();

private:
    // Leaves the bridge closed despite its name; each case opens it itself, by key or by click.
    // The keys must end with a newline if more are to follow.
    TForm1& openTo(const QByteArray& bridgeKeys, int language = 0);

    std::unique_ptr<FormFixture> m_fixture;
    std::unique_ptr<PanelServer> m_panel;
};

// The panel listens before a case starts because openTo types its port into the window. With echo
// on, an answer proves that the bytes went to the panel and back.
void AllowedClientsTest::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_panel = std::make_unique<PanelServer>();
    m_panel->setEcho(true);
    QVERIFY(m_panel->listen());
}

void AllowedClientsTest::cleanup()
{
    // The window goes first, while its panel is still there, so closing it is not mixed up with a
    // lost panel link.
    m_fixture.reset();
    m_panel.reset();
}

// Starts the window in language with the bridge's keys as stored and the panel's endpoint typed
// in.
TForm1& AllowedClientsTest::openTo(const QByteArray& bridgeKeys, int language)
{
    // Written before create, since the window reads its settings as it starts. [Bridge] comes last
    // so that the caller's keys land in that section.
    m_fixture->writeFile("corvantis.INI",
                         "[Form1]\nCurrentLanguage=" + QByteArray::number(language) +
                             "\nServerPortTCP.Text=" + QByteArray::number(closedPort()) +
                             "\n[Bridge]\n" + bridgeKeys);
    TForm1& form = m_fixture->create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(m_panel->port()));
    return form;
}

void AllowedClientsTest::strangerIsRefusedUnseen_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("note");
    QTest::newRow("outside the list") << QByteArray("AllowedClients=192.168.1.0/24, 127.0.0.2\n")
                                      << "127.0.0.3 (refused: not in AllowedClients, attempts: 1)";
    QTest::newRow("one client too many")
        << QByteArray("MaxClients=1\n") << "127.0.0.3 (refused: MaxClients reached, attempts: 1)";
}

void AllowedClientsTest::strangerIsRefusedUnseen()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, note);
    m_fixture->writeMarkedLanguageFile(0);
    TForm1& form = openTo("ListenAddress=0.0.0.0\n" + keys);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.EDTCPDir->setFocus();
    QTRY_VERIFY(form.EDTCPDir->hasFocus());
    // The shortcut is sent to the widget that has the focus, as real typing would be, so it must
    // work from inside the address box. That is why the window has to be active and the focus
    // settled first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::ControlModifier);
    QTRY_COMPARE(form.Conecta->ImageIndex(), 5);
    QTRY_VERIFY(panelLinkShown(form));

    // The allowed client must be connected and shown before the stranger arrives; otherwise the
    // stranger could take the one place in the MaxClients row.
    auto allowed = clientFrom(2, form);
    QTRY_COMPARE(form.SB->panelText(ClientAddressPanel), QStringLiteral("127.0.0.2"));
    QCOMPARE(form.SB->panelText(LocalStatePanel), QStringLiteral("L2"));
    // The starting point for the same checks after the refusal: address, progress bar and timer
    // must not have moved.
    QVERIFY(form.ProgressBar1->isVisibleTo(&form));
    QVERIFY(!form.TTCPServer->Enabled());

    auto stranger = clientFrom(3, form);
    stranger->send("disarm");
    QTRY_VERIFY(stranger->endedByBridge());
    QTRY_VERIFY(form.TrafficMemo->lines().contains(note));
    // The panel's answer comes after the refusal: once it shows, the window has been told of
    // everything before it.
    allowed->send("status");
    QTRY_COMPARE(allowed->received(), QByteArray("status"));
    // Six is the length of "status", but "disarm" has six letters too. The count alone cannot tell
    // them apart, so the bytes the panel received are compared next.
    QTRY_COMPARE(form.SB->panelText(RemoteBlockPanel), QStringLiteral("RX:6"));

    QCOMPARE(m_panel->received(0), QByteArray("status"));
    QCOMPARE(stranger->received(), QByteArray());
    QCOMPARE(form.SB->panelText(ClientAddressPanel), QStringLiteral("127.0.0.2"));
    QVERIFY(form.ProgressBar1->isVisibleTo(&form));
    QVERIFY(!form.TTCPServer->Enabled());
    QCOMPARE(form.session().clientCount(), 1);
    // The running total has to stay at 1 as well: a refused connection does not count as a client,
    // even for a moment.
    QCOMPARE(form.bridge().status().clientsInAll, 1u);
    QCOMPARE(form.TrafficMemo->lines().count(note), 1);
    QVERIFY(m_fixture->errors.isEmpty());
}

void AllowedClientsTest::unreadableSettingIsReportedAndRefusesEveryone_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("entries");
    QTest::newRow("English, a range too long")
        << 1 << QByteArray("AllowedClients=127.0.0.2, 192.168.1.0/33") << "192.168.1.0/33";
    // The report joins the bad entries with a comma and a space, although the stored line has no
    // space between them.
    QTest::newRow("German, a host name and a number too large")
        << 2 << QByteArray("AllowedClients=host.example,999.1.1.1") << "host.example, 999.1.1.1";
}

void AllowedClientsTest::unreadableSettingIsReportedAndRefusesEveryone()
{
    QFETCH(int, language);
    QFETCH(QByteArray, stored);
    QFETCH(QString, entries);
    // The shipped language file is used instead of a marked one, so the real translations and
    // their placeholders are tested. It is copied under its own name before openTo creates the
    // window.
    const QString shipped = qEnvironmentVariable("CORVANTIS_SOURCE_DIR") +
                            "/resources/lang/CorvantisLang" + LanguageStemNames[language] + ".ini";
    QVERIFY(QFile::copy(shipped, m_fixture->path(QFileInfo(shipped).fileName())));
    TForm1& form = openTo(stored + "\n", language);
    // Starting up reports nothing; the message comes with the click that opens the bridge.
    QVERIFY(m_fixture->errors.isEmpty());

    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    const QString text = TIniFile(shipped).ReadString("MessageBox", "UnreadableClientSetting", {});
    // An empty text would leave nothing to compare the message with, so a missing translation
    // fails here.
    QVERIFY(!text.isEmpty());
    // The placeholders take the stored line, the settings path and the unreadable entries, in that
    // order.
    QCOMPARE(m_fixture->errors, QStringList{text.arg(QString::fromUtf8(stored),
                                                     m_fixture->path("corvantis.INI"), entries)});
    // The bridge still opens and links to the panel; the unreadable setting shuts out clients, not
    // the bridge.
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    QTRY_VERIFY(panelLinkShown(form));

    auto client = clientFrom(2, form);
    client->send("status");
    QTRY_VERIFY(client->endedByBridge());
    const TIniFile texts(shipped);
    // The reason is a translated text of its own, set into the refusal line after the address and
    // the number of attempts.
    const QString note =
        texts.ReadString("Monitor", "Refused", {})
            .arg("127.0.0.2", "1", texts.ReadString("Monitor", "RefusedUnreadable", {}));
    QTRY_VERIFY2(form.TrafficMemo->lines().contains(note), qPrintable(note));
    QCOMPARE(form.session().clientCount(), 0);
    QCOMPARE(form.SB->panelText(ClientAddressPanel), QString());
    QCOMPARE(m_panel->received(0), QByteArray());

    // Closes the bridge and opens it again: the second opening must not repeat the message.
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QCOMPARE(m_fixture->errors.size(), 1);
    m_fixture->destroy();
    // The newlines on both sides make this a match of the whole line, so the spacing and the bad
    // entries must survive the save unchanged.
    QVERIFY(m_fixture->readFile("corvantis.INI").contains("\n" + stored + "\n"));
}

QTEST_MAIN(AllowedClientsTest)
#include "tst_allowedclients.moc"
