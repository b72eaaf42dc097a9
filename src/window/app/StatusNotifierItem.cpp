#include "window/app/StatusNotifierItem.h"

#include "window/app/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QtEndian>
#include <utility>

namespace {
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString MenuPath = QStringLiteral("/MenuBar");
// The sizes a status bar picks from: panels of 16 to 64 pixels.
const int IconSizes[] = {16, 22, 24, 32, 48, 64};

StatusNotifierPixmap networkOrderPixmap(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{argb.width(), argb.height(), {}};
    pixmap.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return pixmap;
}
} // namespace

StatusNotifierItem::StatusNotifierItem(const QString& title, QMenu* menu,
                                       ActivationHandler onActivated, QObject* parent)
    : QObject(parent)
    , m_title(title)
    , m_menu(menu)
    , m_onActivated(std::move(onActivated))
    , m_menuExporter(new DBusMenuExporter(menu, this))
{
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<StatusNotifierPixmaps>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* watcher = new QDBusServiceWatcher(WatcherService, bus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::registerWithWatcher);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { setRegistered(false); });
    // The watcher may have come between Qt's look for it and this one.
    if (bus.isConnected() && bus.interface()->isServiceRegistered(WatcherService))
        registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    // An X11 notification area that came meanwhile already shows Qt's own icon.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_exported) {
        m_exported = bus.registerObject(ItemPath, this,
                                        QDBusConnection::ExportScriptableContents |
                                            QDBusConnection::ExportAllProperties) &&
                     m_menuExporter->exportOn(bus, MenuPath);
        if (!m_exported)
            return;
    }
    QDBusMessage registration = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, WatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    registration << bus.baseService();
    auto* reply = new QDBusPendingCallWatcher(bus.asyncCall(registration), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        setRegistered(!call->isError());
    });
}

void StatusNotifierItem::setRegistered(bool registered)
{
    const bool wasRegistered = m_registered;
    m_registered = registered;
    if (wasRegistered && !registered)
        emit lost();
}

void StatusNotifierItem::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit NewStatus(status());
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    m_pixmaps.clear();
    for (const int size : IconSizes)
        m_pixmaps.append(networkOrderPixmap(icon.pixmap(QSize(size, size), 1.0).toImage()));
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    emit NewToolTip();
}

QString StatusNotifierItem::id() const
{
    return QCoreApplication::applicationName();
}

QString StatusNotifierItem::status() const
{
    return m_active ? QStringLiteral("Active") : QStringLiteral("Passive");
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    return QDBusObjectPath(MenuPath);
}

void StatusNotifierItem::Activate(int, int)
{
    m_onActivated(QSystemTrayIcon::Trigger);
}

void StatusNotifierItem::SecondaryActivate(int, int)
{
    m_onActivated(QSystemTrayIcon::MiddleClick);
}

// Only a status bar that cannot draw the exported menu asks for it: the Qt menu opens instead.
void StatusNotifierItem::ContextMenu(int x, int y)
{
    m_onActivated(QSystemTrayIcon::Context);
    m_menu->popup(QPoint(x, y));
}

// The wheel over the icon does nothing, as over the Qt tray icon.
void StatusNotifierItem::Scroll(int, const QString&) {}
