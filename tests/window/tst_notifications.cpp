// Notifications on a desktop without a notification area: the test starts a D-Bus session of
// its own, runs itself again on it, and serves the desktop's notification service there itself.

#include "platform/Timer.h"
#include "support/FormFixture.h"
#include "support/PanelServer.h"
#include "support/TestData.h"
#include "support/TestDisplay.h"
#include "support/TestSessionBus.h"
#include "window/platform/Application.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>
#include <functional>

namespace {
const char* const OnBusVariable = "CORVANTIS_NOTIFICATIONS_ON_BUS";
constexpr int WaitMilliseconds = 15000;
const QString ServiceName = QStringLiteral("org.freedesktop.Notifications");
} // namespace

// What a desktop's notification server receives, on a connection of its own.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString program;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
    };

    bool start()
    {
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                     QStringLiteral("notification-server"));
        return m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                           QDBusConnection::ExportAllSlots) &&
               m_connection.registerService(ServiceName);
    }

    ~NotificationServer() override
    {
        m_connection.unregisterService(ServiceName);
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    QList<Notification> received;

public slots:
    uint Notify(const QString& program, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout)
    {
        received.append({program, icon, summary, body, hints, timeout});
        return uint(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test");
    }

private:
    QDBusConnection m_connection{QString()};
};

class NotificationLauncher : public QObject {
    Q_OBJECT

private slots:
    void casesPassOnSessionBus();
};

void NotificationLauncher::casesPassOnSessionBus()
{
    const QString missing = TestDisplay::missingTools({QStringLiteral("dbus-daemon")});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestSessionBus bus;
    QString failure;
    QVERIFY2(bus.start(&failure), qPrintable(failure));

    QProcessEnvironment environment = bus.environment(QProcessEnvironment::systemEnvironment());
    environment.insert(QLatin1String(OnBusVariable), QStringLiteral("1"));
    const QString casesFailure = runCasesAgain(environment, 120000);
    QVERIFY2(casesFailure.isEmpty(), qPrintable(casesFailure));
}

using FormAction = std::function<void(TForm1&)>;
Q_DECLARE_METATYPE(FormAction)

class NotificationTest : public QObject {
    Q_OBJECT

private slots:
    void panelLinkEndReachesNotificationService_data();
    void panelLinkEndReachesNotificationService();
    void panelLinkBackReachesNotificationService();
};

void NotificationTest::panelLinkEndReachesNotificationService_data()
{
    QTest::addColumn<FormAction>("putAway");
    QTest::addColumn<bool>("notifies");

    QTest::newRow("minimized") << FormAction([](TForm1& form) { form.showMinimized(); }) << true;
    QTest::newRow("hide button, minimized without a notification area")
        << FormAction([](TForm1& form) { QTest::mouseClick(form.BHide, Qt::LeftButton); }) << true;
    QTest::newRow("shown") << FormAction([](TForm1&) {}) << false;
}

void NotificationTest::panelLinkEndReachesNotificationService()
{
    QFETCH(FormAction, putAway);
    QFETCH(bool, notifies);

    NotificationServer server;
    QVERIFY(server.start());
    PanelServer panel;
    QVERIFY(panel.listen());
    FormFixture fixture;
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) + "\n");
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTRY_VERIFY(panelLinkShown(form));
    QTRY_COMPARE(panel.openCount(), 1);
    putAway(form);

    panel.close(0);

    QTRY_COMPARE(form.Conecta->ImageIndex(), 4);
    if (!notifies) {
        QTest::qWait(1000);
        QCOMPARE(server.received.size(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, WaitMilliseconds);
    const NotificationServer::Notification& shown = server.received.first();
    QCOMPARE(shown.program, QStringLiteral("Corvantis"));
    QCOMPARE(shown.summary, QStringLiteral("Panel link ended"));
    QCOMPARE(shown.body,
             QStringLiteral("The panel at 127.0.0.1:%1 closed the connection.").arg(panel.port()));
    QCOMPARE(shown.icon, QStringLiteral("org.corvantis.Corvantis"));
    QCOMPARE(shown.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.corvantis.Corvantis"));
    QCOMPARE(shown.timeout, 15000);
}

// The link back after an outage is told the same way as its end.
void NotificationTest::panelLinkBackReachesNotificationService()
{
    NotificationServer server;
    QVERIFY(server.start());
    PanelServer panel;
    QVERIFY(panel.listen());
    FormFixture fixture;
    fixture.writeFile("corvantis.INI",
                      "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) +
                          "\n[Bridge]\nReopenSeconds=1\n");
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.EDTCPDir->setEditText(QStringLiteral("127.0.0.1"));
    form.RemotePort->setText(QString::number(panel.port()));
    QTest::mouseClick(form.Conecta, Qt::LeftButton);
    QTRY_VERIFY(panelLinkShown(form));
    QTRY_COMPARE(panel.openCount(), 1);
    QTest::mouseClick(form.BHide, Qt::LeftButton);

    panel.close(0);
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, WaitMilliseconds);
    QTRY_VERIFY_WITH_TIMEOUT(panel.isOpen(1), WaitMilliseconds);
    QTRY_VERIFY(panelLinkShown(form));
    Timer* settle = form.findChild<Timer*>(QStringLiteral("linkSettleTimer"));
    QVERIFY(settle && settle->isCounting());
    settle->fire();

    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 2, WaitMilliseconds);
    QCOMPARE(server.received.last().summary, QStringLiteral("Panel link back"));
    QCOMPARE(server.received.last().body,
             QStringLiteral("Connected to the panel at 127.0.0.1:%1").arg(panel.port()));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(OnBusVariable)) {
        TApplication application(argc, argv);
        NotificationTest cases;
        return QTest::qExec(&cases, argc, argv);
    }
    QCoreApplication application(argc, argv);
    NotificationLauncher launcher;
    return QTest::qExec(&launcher, argc, argv);
}

#include "tst_notifications.moc"
