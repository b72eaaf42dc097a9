// The tray icon in a desktop's own status bar (a StatusNotifierWatcher on D-Bus, as GNOME's
// extension, KDE's and most Wayland bars have): the test starts an X server and a D-Bus session
// of its own, runs itself again on them with a watcher it serves itself, and reads the icon's
// menu over D-Bus with gdbus, as the status bar does.

#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/TestDisplay.h"
#include "support/TestSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QThread>
#include <QtTest>

namespace {
const char* const OnBusVariable = "CORVANTIS_STATUS_NOTIFIER_ON_BUS";
constexpr int WaitMilliseconds = 15000;
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherConnection = QStringLiteral("status-notifier-watcher");

// Runs gdbus to completion with the event loop going, since this process answers it.
QString gdbus(const QStringList& arguments)
{
    const CommandRun run = runCommand(QStringLiteral("gdbus"), arguments,
                                      {.timeoutMs = WaitMilliseconds, .answering = true});
    return QString::fromUtf8(run.out + run.err);
}
} // namespace

// The status bar's side: it takes the items that register. It answers from a thread of its
// own, as the status bar from a process of its own: the icon asks it and waits for the answer.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool start()
    {
        m_connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, WatcherConnection);
        return m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllProperties) &&
               m_connection.registerService(WatcherService);
    }
    ~StatusNotifierWatcher() override
    {
        m_connection.unregisterService(WatcherService);
        QDBusConnection::disconnectFromBus(WatcherConnection);
    }

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_items;
    }
    // The bus name of the first item, as it names it or as it sent the registration.
    QString itemService() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_services.isEmpty() ? QString() : m_services.first();
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        const QMutexLocker lock(&m_mutex);
        m_items << service;
        m_services << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QDBusConnection m_connection{QString()};
    mutable QMutex m_mutex;
    QStringList m_items;
    QStringList m_services;
};

class StatusNotifierLauncher : public QObject {
    Q_OBJECT

private slots:
    void casesPassWithStatusBar();
};

void StatusNotifierLauncher::casesPassWithStatusBar()
{
    const QString missing = TestDisplay::missingTools(
        {QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"), QStringLiteral("gdbus")});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestDisplay display;
    TestSessionBus bus;
    QString failure;
    QVERIFY2(display.start(QSize(1024, 768), &failure), qPrintable(failure));
    QVERIFY2(bus.start(&failure), qPrintable(failure));

    QProcessEnvironment environment = bus.environment(display.environment());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QLatin1String(OnBusVariable), QStringLiteral("1"));
    const QString casesFailure = runCasesAgain(environment, 120000);
    QVERIFY2(casesFailure.isEmpty(), qPrintable(casesFailure));
}

class StatusNotifierTest : public QObject {
    Q_OBJECT

public:
    explicit StatusNotifierTest(StatusNotifierWatcher& watcher)
        : m_watcher(watcher)
    {}

private slots:
    void iconExportsItsMenu();

private:
    StatusNotifierWatcher& m_watcher;
};

void StatusNotifierTest::iconExportsItsMenu()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    QVERIFY(form.TrayIcon->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.itemService().isEmpty(), WaitMilliseconds);

    const QString menu =
        gdbus({"call", "--session", "--dest", m_watcher.itemService(), "--object-path",
               "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get",
               "org.kde.StatusNotifierItem", "Menu"});
    const QRegularExpressionMatch path =
        QRegularExpression(QStringLiteral("objectpath '([^']+)'")).match(menu);
    QVERIFY2(path.hasMatch(), qPrintable(menu));
    QVERIFY2(path.captured(1) != QStringLiteral("/NO_DBUSMENU"), qPrintable(menu));

    const QString layout = gdbus({"call", "--session", "--dest", m_watcher.itemService(),
                                  "--object-path", path.captured(1), "--method",
                                  "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    QVERIFY2(layout.contains("'Open Corvantis'"), qPrintable(layout));
    QVERIFY2(layout.contains("'Close Corvantis'"), qPrintable(layout));
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(OnBusVariable)) {
        // The watcher must be there before the icon is made: Qt looks for it only then.
        QThread watcherThread;
        StatusNotifierWatcher watcher;
        watcher.moveToThread(&watcherThread);
        watcherThread.start();
        if (!watcher.start())
            qFatal("the status notifier watcher cannot be registered");
        StatusNotifierTest cases(watcher);
        const int failed = QTest::qExec(&cases, argc, argv);
        watcherThread.quit();
        watcherThread.wait();
        return failed;
    }
    StatusNotifierLauncher launcher;
    return QTest::qExec(&launcher, argc, argv);
}

#include "tst_statusnotifier.moc"
