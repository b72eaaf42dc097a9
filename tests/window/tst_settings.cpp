// Start-up and shutdown as the user meets them: what the settings file restores, and what
// closing the window writes back.

#include "app/SharedTables.h"
#include "platform/IniFile.h"
#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "support/FormFixture.h"
#include "support/TestData.h"
#include "window/platform/FontColour.h"
#include "window/platform/StatusBar.h"
#include "window/platform/WindowFrame.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QtTest>
#include <cerrno>
#include <cstring>

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithDesignStateWithoutSettingsFile();
    void restoresLanguage_data();
    void restoresLanguage();
    void restoresWindowState_data();
    void restoresWindowState();
    void restoresLocalPort_data();
    void restoresLocalPort();
    void storedRemotePortLeavesAddressRed();
    void restoresListenAddress_data();
    void restoresListenAddress();
    void closingWritesEveryKeyOnce();
    void laterWriteKeepsLaterValues();
    void reopeningIsWrittenOnlyWhenSet_data();
    void reopeningIsWrittenOnlyWhenSet();
    void failedWriteReportsAndKeepsOldFile();
    void unusableListenAddressIsReportedOnceAndKept_data();
    void unusableListenAddressIsReportedOnceAndKept();
    void listenAddressOfNoLocalInterfaceSaysWhy();
    void failuresSpeakTheUsersLanguage();
    void revertTimersShowRestingTextsAfterStart();
};

void SettingsTest::startsWithDesignStateWithoutSettingsFile()
{
    FormFixture fixture;
    TForm1& form = fixture.create();

    QCOMPARE(form.Conecta->ImageIndex(), 4);
    QCOMPARE(CurrentLanguage, 0);
    QCOMPARE(form.BTLanguage->ImageIndex(), 11);
    QCOMPARE(form.ServerPortTCP->text(), QStringLiteral("10001"));
    QCOMPARE(form.RemotePort->text(), QStringLiteral("10001"));
    QCOMPARE(form.EDTCPDir->currentText(), QString());
    QCOMPARE(form.EDTCPDir->count(), 0);
    QCOMPARE(form.session().localPort(), 10001);
    QVERIFY(!form.isMaximized());
    QCOMPARE(form.size(), QSize(534, 259));
    QCOMPARE(HelpManualFile, QStringLiteral("Spanish.pdf"));
    QCOMPARE(form.session().listenAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(fixture.errors.isEmpty());
    const QList<QLabel*> panels = form.SB->findChildren<QLabel*>();
    QCOMPARE(panels.size(), StatusPanelCount);
    for (int i = 0; i < StatusPanelCount; ++i)
        QCOMPARE(form.SB->panelText(i), QString());
    QCOMPARE(panels[LocalStatePanel]->width(), 150);
}

void SettingsTest::restoresLanguage_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("manual");

    QTest::newRow("decimal") << QByteArray("2") << 2 << "Deutsche.pdf";
    QTest::newRow("hexadecimal") << QByteArray("0x3") << 3 << "Francais.pdf";
    QTest::newRow("not a number") << QByteArray("abc") << 0 << "Spanish.pdf";
    QTest::newRow("past the catalogue") << QByteArray("14") << 0 << "Spanish.pdf";
    QTest::newRow("negative") << QByteArray("-1") << 0 << "Spanish.pdf";
}

void SettingsTest::restoresLanguage()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, language);
    QFETCH(QString, manual);

    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=" + stored + "\n");
    fixture.writeMarkedLanguageFile(language);
    TForm1& form = fixture.create();

    QCOMPARE(CurrentLanguage, language);
    QCOMPARE(form.BTLanguage->ImageIndex(), 11 + language);
    QCOMPARE(HelpManualFile, manual);
    QCOMPARE(RemoteStatusTexts[RemoteAddressInvalidText], QStringLiteral("R6"));
    QCOMPARE(MessageBoxTexts[HelpManualFailedMessage], QStringLiteral("M4"));
}

void SettingsTest::restoresWindowState_data()
{
    QTest::addColumn<QByteArray>("initMax");
    QTest::addColumn<bool>("maximized");

    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("two") << QByteArray("2") << true;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("yes") << QByteArray("yes") << false;
}

void SettingsTest::restoresWindowState()
{
    QFETCH(QByteArray, initMax);
    QFETCH(bool, maximized);

    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nInitMax=" + initMax + "\nWidth=600\nHeight=400\n");
    TForm1& form = fixture.create();

    QCOMPARE(form.isMaximized(), maximized);
    if (!maximized) {
        QCOMPARE(form.findChild<WindowFrame*>()->outerWidth(), 600);
        QCOMPARE(form.findChild<WindowFrame*>()->outerHeight(), 400);
    }
}

void SettingsTest::restoresLocalPort_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");

    QTest::newRow("other port") << QByteArray("2000") << "2000" << 2000;
    QTest::newRow("empty") << QByteArray("") << "10001" << 10001;
    QTest::newRow("zero") << QByteArray("0") << "10001" << 10001;
    QTest::newRow("beyond the port range") << QByteArray("70000") << "10001" << 10001;
}

void SettingsTest::restoresLocalPort()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);
    QFETCH(int, port);

    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nServerPortTCP.Text=" + stored + "\n");
    TForm1& form = fixture.create();

    QCOMPARE(form.ServerPortTCP->text(), text);
    QCOMPARE(form.session().localPort(), port);
    QCOMPARE(form.Conecta->ImageIndex(), 4);
}

void SettingsTest::storedRemotePortLeavesAddressRed()
{
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Form1]\nRemotePort.Text=4000\n");
    TForm1& form = fixture.create();

    QCOMPARE(form.RemotePort->text(), QStringLiteral("4000"));
    QCOMPARE(form.EDTCPDir->currentText(), QString());
    QCOMPARE(FontColour(form.EDTCPDir), QColor(Qt::red));
}

void SettingsTest::restoresListenAddress_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("address");

    QTest::newRow("every address") << QByteArray("0.0.0.0") << "0.0.0.0";
    QTest::newRow("one address") << QByteArray("127.0.0.2") << "127.0.0.2";
    QTest::newRow("not an address") << QByteArray("panel.example") << "127.0.0.1";
    QTest::newRow("IPv6") << QByteArray("::1") << "127.0.0.1";
}

void SettingsTest::restoresListenAddress()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, address);

    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "[Bridge]\nListenAddress=" + stored + "\n");
    TForm1& form = fixture.create();

    QCOMPARE(form.session().listenAddress().toString(), address);
}

void SettingsTest::closingWritesEveryKeyOnce()
{
    FormFixture fixture;
    fixture.writeFile("corvantis.INI", "; kept comment\n[Form1]\nCurrentLanguage=1\n");
    TForm1& form = fixture.create();
    form.ServerPortTCP->setText(QStringLiteral("2345"));
    form.RemotePort->setText(QStringLiteral("4567"));
    const QRect placement = form.frameGeometry();
    fixture.destroy();

    const TIniFile ini(fixture.path("corvantis.INI"));
    QCOMPARE(ini.ReadInteger("Form1", "Top", -1), placement.top());
    QCOMPARE(ini.ReadInteger("Form1", "Left", -1), placement.left());
    QCOMPARE(ini.ReadInteger("Form1", "Width", -1), placement.width());
    QCOMPARE(ini.ReadInteger("Form1", "Height", -1), placement.height());
    QCOMPARE(ini.ReadInteger("Form1", "CurrentLanguage", -1), 1);
    QCOMPARE(ini.ReadString("Form1", "InitMax", "?"), QStringLiteral("0"));
    QCOMPARE(ini.ReadString("Form1", "ServerPortTCP.Text", "?"), QStringLiteral("2345"));
    QCOMPARE(ini.ReadString("Form1", "RemotePort.Text", "?"), QStringLiteral("4567"));
    QCOMPARE(ini.ReadString("Bridge", "ListenAddress", "?"), QStringLiteral("127.0.0.1"));
    const QByteArray written = fixture.readFile("corvantis.INI");
    QVERIFY(written.startsWith("; kept comment"));
    QCOMPARE(written.count("CurrentLanguage="), 1);
    QVERIFY(fixture.errors.isEmpty());
}

void SettingsTest::laterWriteKeepsLaterValues()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    form.ServerPortTCP->setText(QStringLiteral("2000"));
    form.FormDestroy();
    form.ServerPortTCP->setText(QStringLiteral("3000"));
    fixture.destroy();

    const TIniFile ini(fixture.path("corvantis.INI"));
    QCOMPARE(ini.ReadString("Form1", "ServerPortTCP.Text", "?"), QStringLiteral("3000"));
}

void SettingsTest::reopeningIsWrittenOnlyWhenSet_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("written");

    QTest::newRow("never set") << QByteArray() << "absent";
    QTest::newRow("set to off") << QByteArray("[Bridge]\nReopenSeconds=0\n") << "0";
    QTest::newRow("set") << QByteArray("[Bridge]\nReopenSeconds=30\n") << "30";
}

void SettingsTest::reopeningIsWrittenOnlyWhenSet()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, written);
    FormFixture fixture;
    if (!stored.isEmpty())
        fixture.writeFile("corvantis.INI", stored);
    fixture.create();
    fixture.destroy();

    const TIniFile ini(fixture.path("corvantis.INI"));
    QCOMPARE(ini.ReadString("Bridge", "ReopenSeconds", "absent"), written);
    QCOMPARE(ini.ReadString("Form1", "RemotePort.Text", "absent"), QStringLiteral("10001"));
}

void SettingsTest::failedWriteReportsAndKeepsOldFile()
{
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    fixture.create();
    // A folder where the file should be cannot be written, not even by root.
    QVERIFY(QDir().mkpath(fixture.path("corvantis.INI")));
    fixture.destroy();

    QCOMPARE(fixture.errors, QStringList{QStringLiteral("M2")});
    QCOMPARE(fixture.errorDetails,
             QStringList{"Unable to write to " + fixture.path("corvantis.INI") +
                         ": not a regular file"});
    QVERIFY(QFileInfo(fixture.path("corvantis.INI")).isDir());
}

void SettingsTest::unusableListenAddressIsReportedOnceAndKept_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("IPv6 every address") << QByteArray("::");
    QTest::newRow("host name") << QByteArray("panel.example");
}

// The bridge still opens, on the address it uses by default, and the user learns why once.
void SettingsTest::unusableListenAddressIsReportedOnceAndKept()
{
    QFETCH(QByteArray, stored);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) +
                          "\n[Bridge]\nListenAddress=" + stored + "\n");
    TForm1& form = fixture.create();
    QVERIFY(fixture.errors.isEmpty());
    QTcpServer panel;
    QVERIFY(panel.listen(QHostAddress::LocalHost, 0));
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.serverPort()));

    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QCOMPARE(fixture.errors, QStringList{"ListenAddress=" + QString::fromUtf8(stored) + " in " +
                                         fixture.path("corvantis.INI") +
                                         " is not an IPv4 address; the bridge listens on "
                                         "127.0.0.1 instead."});
    QCOMPARE(fixture.errorDetails, QStringList{QString()});
    QVERIFY(form.session().listening());
    QCOMPARE(form.session().listenAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QCOMPARE(form.Conecta->ImageIndex(), 5);
    QCOMPARE(fixture.errors.size(), 1);

    fixture.destroy();
    QVERIFY(fixture.readFile("corvantis.INI").contains("\nListenAddress=" + stored + "\n"));
}

void SettingsTest::listenAddressOfNoLocalInterfaceSaysWhy()
{
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    const QByteArray port = QByteArray::number(closedPort());
    // An address of the documentation range, which no machine of this test has.
    fixture.writeFile("corvantis.INI", "[Form1]\nServerPortTCP.Text=" + port +
                                           "\n[Bridge]\nListenAddress=192.0.2.1\n");
    TForm1& form = fixture.create();

    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QCOMPARE(fixture.errors, QStringList{QStringLiteral("M0")});
    QCOMPARE(fixture.errorDetails.size(), 1);
    const QString details = fixture.errorDetails.first();
    QVERIFY2(details.startsWith("192.0.2.1, port " + port + ": "), qPrintable(details));
    QVERIFY2(details.endsWith(QString::fromLocal8Bit(std::strerror(EADDRNOTAVAIL))),
             qPrintable(details));
    QCOMPARE(form.Conecta->ImageIndex(), 4);

    fixture.destroy();
    QVERIFY(fixture.readFile("corvantis.INI").contains("\nListenAddress=192.0.2.1\n"));
}

// Under the German texts as shipped, every line of a failure's box is German but for the
// system's own words and the names of files and addresses.
void SettingsTest::failuresSpeakTheUsersLanguage()
{
    const TIniFile german(qEnvironmentVariable("CORVANTIS_SOURCE_DIR") +
                          "/resources/lang/CorvantisLangDeutsche.ini");
    const auto text = [&german](const char* key) {
        return german.ReadString("MessageBox", key, QString());
    };
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    FormFixture fixture;
    QVERIFY(QFile::copy(german.FileName(), fixture.path("CorvantisLangDeutsche.ini")));
    fixture.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=2\nServerPortTCP.Text=" +
                                           QByteArray::number(taken.serverPort()) + "\n");
    TForm1& form = fixture.create();
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));

    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QCOMPARE(fixture.errors, QStringList{text("Msg0")});
    QCOMPARE(fixture.errorDetails,
             QStringList{text("ListenFailure")
                             .arg("127.0.0.1", QString::number(taken.serverPort()),
                                  QString::fromLocal8Bit(std::strerror(EADDRINUSE)))});
    QVERIFY(fixture.errorDetails.first().startsWith("127.0.0.1, Port "));

    fixture.errors.clear();
    fixture.errorDetails.clear();
    QVERIFY(QFile::remove(fixture.path("corvantis.INI")));
    QVERIFY(QDir().mkpath(fixture.path("corvantis.INI")));
    fixture.destroy();
    QCOMPARE(fixture.errors, QStringList{text("Msg2")});
    const QString written =
        text("SettingsWriteFailure").arg(fixture.path("corvantis.INI"), QString());
    QVERIFY2(fixture.errorDetails.first().startsWith(written), qPrintable(written));
    QVERIFY(written.contains(" kann nicht geschrieben werden: "));

    FormFixture unusable;
    QVERIFY(QFile::copy(german.FileName(), unusable.path("CorvantisLangDeutsche.ini")));
    unusable.writeFile("corvantis.INI", "[Form1]\nCurrentLanguage=2\nServerPortTCP.Text=" +
                                            QByteArray::number(closedPort()) +
                                            "\n[Bridge]\nListenAddress=foo\n");
    QTest::mouseClick(unusable.create().Conecta, Qt::LeftButton);
    QCOMPARE(unusable.errors, QStringList{text("UnusableListenAddress")
                                              .arg("ListenAddress=foo",
                                                   unusable.path("corvantis.INI"), "127.0.0.1")});
    QVERIFY(unusable.errors.first().contains("ist keine IPv4-Adresse"));
}

void SettingsTest::revertTimersShowRestingTextsAfterStart()
{
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    TForm1& form = fixture.create();

    QVERIFY(form.TTCPServer->Enabled());
    QVERIFY(form.TTCPClient->Enabled());
    QTRY_COMPARE_WITH_TIMEOUT(form.SB->panelText(LocalStatePanel), QStringLiteral("L1"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(form.SB->panelText(RemoteStatePanel), QStringLiteral("R1"), 3000);
    QVERIFY(!form.TTCPServer->Enabled());
    QVERIFY(!form.TTCPClient->Enabled());
    QCOMPARE(form.TTCPClient->Interval(), 1000);
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
