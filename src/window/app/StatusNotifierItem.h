#pragma once

#include "window/app/DBusStructure.h"

#include <QByteArray>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

class DBusMenuExporter;
class QIcon;
class QMenu;

// One size of the icon: ARGB32 pixels in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
    auto fields() const { return std::tie(width, height, pixels); }
    auto fields() { return std::tie(width, height, pixels); }
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString text;
    auto fields() const { return std::tie(iconName, pixmaps, title, text); }
    auto fields() { return std::tie(iconName, pixmaps, title, text); }
};

Q_DECLARE_METATYPE(StatusNotifierPixmap)
Q_DECLARE_METATYPE(StatusNotifierToolTip)

// The tray icon in a desktop's status bar that started after the program: Qt chooses its kind
// of tray icon once, at start, and never uses a StatusNotifierWatcher that comes later. This one
// waits for the watcher, registers with it each time it appears, and serves the
// org.kde.StatusNotifierItem interface with the menu beside it.
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // A click on the item comes to onActivated as the Qt tray icon reports it.
    using ActivationHandler = std::function<void(QSystemTrayIcon::ActivationReason)>;
    StatusNotifierItem(const QString& title, QMenu* menu, ActivationHandler onActivated,
                       QObject* parent);

    // A watcher holds the item and the status bar shows it.
    bool inSight() const { return m_registered && m_active; }
    // Shown or taken out of the status bar, which keeps a passive item out of sight.
    void setActive(bool active);
    void setIcon(const QIcon& icon);
    // The tip's text, under the item's title.
    void setToolTip(const QString& text);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const { return m_title; }
    QString status() const;
    // The icon carries the bridge's mark, which no themed icon has: it travels as pixels.
    QString iconName() const { return {}; }
    StatusNotifierPixmaps iconPixmap() const { return m_pixmaps; }
    StatusNotifierToolTip toolTip() const { return {{}, {}, m_title, m_toolTip}; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

public slots:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

signals:
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

    // The watcher has gone, and the item with it (not sent on D-Bus: not Q_SCRIPTABLE).
    void lost();

private:
    void registerWithWatcher();
    void setRegistered(bool registered);

    QString m_title;
    QMenu* m_menu;
    ActivationHandler m_onActivated;
    DBusMenuExporter* m_menuExporter;
    StatusNotifierPixmaps m_pixmaps;
    QString m_toolTip;
    bool m_exported = false;
    bool m_registered = false;
    bool m_active = true;
};
