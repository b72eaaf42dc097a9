// The tray icon in a desktop's own status bar (a StatusNotifierWatcher on D-Bus, as GNOME's
// extension, KDE's and most Wayland bars have): the test starts an X server and a D-Bus session
// of its own, runs itself again on them with a watcher it serves itself, there before the
// program or started after it, and reads the icon and its menu over D-Bus with gdbus, as the
// status bar does.

#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/TestDisplay.h"
#include "support/TestSessionBus.h"
#include "window/app/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QMutex>
#include <QThread>
#include <QtTest>

namespace {
const char* const OnBusVariable = "CORVANTIS_STATUS_NOTIFIER_ON_BUS";
const QString WatcherFirst = QStringLiteral("watcher-first");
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

QString itemProperty(const QString& service, const QString& name)
{
    return gdbus({"call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                  "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                  name});
}

QString menuPath(const QString& service)
{
    return QRegularExpression(QStringLiteral("objectpath '([^']+)'"))
        .match(itemProperty(service, QStringLiteral("Menu")))
        .captured(1);
}

QString menuLayout(const QString& service, const QString& path)
{
    return gdbus({"call", "--session", "--dest", service, "--object-path", path, "--method",
                  "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
}

// The bytes of the first pixmap of that size in gdbus's text of an IconPixmap property (the type
// shows before the first array's bytes only).
QList<uchar> pixmapBytes(const QString& iconPixmap, int size)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\(%1, %1, \\[(?:byte )?([^\\]]*)\\]").arg(size))
            .match(iconPixmap);
    QList<uchar> bytes;
    const QStringList values = match.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    for (const QString& value : values)
        bytes.append(uchar(value.toUInt(nullptr, 16)));
    return bytes;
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
        {
            const QMutexLocker lock(&m_mutex);
            m_items.clear();
            m_services.clear();
        }
        m_connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, WatcherConnection);
        return m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllProperties) &&
               m_connection.registerService(WatcherService);
    }
    // The status bar ends, as when the desktop's panel crashes or restarts.
    void stop()
    {
        m_connection.unregisterService(WatcherService);
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(WatcherConnection);
    }
    ~StatusNotifierWatcher() override { stop(); }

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
    void casesPassWithStatusBar_data();
    void casesPassWithStatusBar();
};

void StatusNotifierLauncher::casesPassWithStatusBar_data()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("status bar there before the program") << WatcherFirst;
    QTest::newRow("status bar started after the program") << QStringLiteral("watcher-later");
}

void StatusNotifierLauncher::casesPassWithStatusBar()
{
    QFETCH(QString, order);
    const QString missing = TestDisplay::missingTools(
        {QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"), QStringLiteral("gdbus")});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestDesktop desktop;
    QString failure;
    QVERIFY2(desktop.start(&failure), qPrintable(failure));

    QProcessEnvironment environment = desktop.environment();
    environment.insert(QLatin1String(OnBusVariable), order);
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

    const QString service = m_watcher.itemService();
    const QString path = menuPath(service);
    QVERIFY(!path.isEmpty());
    QCOMPARE_NE(path, QStringLiteral("/NO_DBUSMENU"));

    const QString layout = menuLayout(service, path);
    QVERIFY2(layout.contains("'Open Corvantis'"), qPrintable(layout));
    QVERIFY2(layout.contains("'Close Corvantis'"), qPrintable(layout));
    // Qt's own icon is the only one.
    QCOMPARE(m_watcher.registeredItems().size(), 1);
}

// The status bar starts after the program; Qt's icon never reaches it, the program's own does.
class LateStatusBarTest : public QObject {
    Q_OBJECT

public:
    explicit LateStatusBarTest(StatusNotifierWatcher& watcher)
        : m_watcher(watcher)
    {}

private slots:
    void iconReachesStatusBarStartedLater();

private:
    StatusNotifierWatcher& m_watcher;
};

void LateStatusBarTest::iconReachesStatusBarStartedLater()
{
    FormFixture fixture;
    TForm1& form = fixture.create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QTest::mouseClick(form.BHide, Qt::LeftButton);
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    form.OpenCorvantis1Click();

    QVERIFY(m_watcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.itemService().isEmpty(), WaitMilliseconds);
    QCOMPARE(m_watcher.registeredItems().size(), 1);
    const QString service = m_watcher.itemService();

    // The tip's title is the program's name, its text the bridge's state.
    QTRY_VERIFY(!form.TrayIcon->toolTip().isEmpty());
    const QString toolTip = itemProperty(service, QStringLiteral("ToolTip"));
    QVERIFY2(toolTip.contains("'Corvantis', 'Bridge closed'"), qPrintable(toolTip));
    const QString title = itemProperty(service, QStringLiteral("Title"));
    QVERIFY2(title.contains("'Corvantis'"), qPrintable(title));
    const QString status = itemProperty(service, QStringLiteral("Status"));
    QVERIFY2(status.contains("'Active'"), qPrintable(status));
    const QString itemIsMenu = itemProperty(service, QStringLiteral("ItemIsMenu"));
    QVERIFY2(itemIsMenu.contains("false"), qPrintable(itemIsMenu));

    // The closed bridge's grey mark in the lower right quarter, in network byte order (ARGB).
    const QString iconPixmap = itemProperty(service, QStringLiteral("IconPixmap"));
    const QList<uchar> pixels = pixmapBytes(iconPixmap, 16);
    QCOMPARE(pixels.size(), 16 * 16 * 4);
    const qsizetype markPixel = (12 * 16 + 12) * 4;
    QCOMPARE(pixels.mid(markPixel, 4), (QList<uchar>{0xFF, 0x80, 0x80, 0x80}));
    QCOMPARE(pixmapBytes(iconPixmap, 64).size(), 64 * 64 * 4);

    const QString path = menuPath(service);
    QVERIFY(!path.isEmpty());
    const QString layout = menuLayout(service, path);
    QVERIFY2(layout.contains("'Close Corvantis'"), qPrintable(layout));
    const QRegularExpressionMatch openItem =
        QRegularExpression(QStringLiteral("<\\((\\d+), \\{[^}]*'label': <'Open Corvantis'>"))
            .match(layout);
    QVERIFY2(openItem.hasMatch(), qPrintable(layout));

    // A left click in the status bar opens the menu, as on the Qt icon; so does a right click
    // where the status bar does not draw the exported menu, at the point it names.
    gdbus({"call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
           "--method", "org.kde.StatusNotifierItem.Activate", "--", "10", "10"});
    QTRY_VERIFY(form.PUInicio->isVisible());
    form.PUInicio->close();
    gdbus({"call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
           "--method", "org.kde.StatusNotifierItem.ContextMenu", "--", "300", "200"});
    QTRY_VERIFY(form.PUInicio->isVisible());
    QCOMPARE(form.PUInicio->pos(), QPoint(300, 200));
    form.PUInicio->close();

    auto* item = form.findChild<StatusNotifierItem*>();
    QVERIFY(item);
    QTRY_VERIFY(item->inSight());
    QTest::mouseClick(form.BHide, Qt::LeftButton);
    QVERIFY(!form.isVisible());

    gdbus({"call", "--session", "--dest", service, "--object-path", path, "--method",
           "com.canonical.dbusmenu.Event", "--", openItem.captured(1), "clicked", "<0>", "0"});
    QTRY_VERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());

    // The status bar ends with the window hidden: the window comes back, and hiding minimizes.
    QTest::mouseClick(form.BHide, Qt::LeftButton);
    QVERIFY(!form.isVisible());
    m_watcher.stop();
    QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), WaitMilliseconds);
    QVERIFY(form.isMinimized());
    form.OpenCorvantis1Click();
    QTest::mouseClick(form.BHide, Qt::LeftButton);
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());

    // It starts again: the icon registers again and hides the window once more.
    form.OpenCorvantis1Click();
    QVERIFY(m_watcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(!m_watcher.itemService().isEmpty(), WaitMilliseconds);
    QTRY_VERIFY(item->inSight());
    QTest::mouseClick(form.BHide, Qt::LeftButton);
    QVERIFY(!form.isVisible());
}

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(OnBusVariable)) {
        QThread watcherThread;
        StatusNotifierWatcher watcher;
        watcher.moveToThread(&watcherThread);
        watcherThread.start();
        int failed = 0;
        if (qEnvironmentVariable(OnBusVariable) == WatcherFirst) {
            // The watcher must be there before the icon is made: Qt looks for it only then.
            if (!watcher.start())
                qFatal("the status notifier watcher cannot be registered");
            StatusNotifierTest cases(watcher);
            failed = QTest::qExec(&cases, argc, argv);
        } else {
            LateStatusBarTest cases(watcher);
            failed = QTest::qExec(&cases, argc, argv);
        }
        watcherThread.quit();
        watcherThread.wait();
        return failed;
    }
    StatusNotifierLauncher launcher;
    return QTest::qExec(&launcher, argc, argv);
}

#include "tst_statusnotifier.moc"
