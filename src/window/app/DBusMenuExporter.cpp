#include "window/app/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>

namespace {
constexpr int RootId = 0;

// A status bar marks the access key with an underscore where Qt has an ampersand.
QString dbusMenuLabel(const QString& text)
{
    QString label;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            const bool doubled = i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&');
            label += doubled ? QLatin1Char('&') : QLatin1Char('_');
            i += doubled ? 1 : 0;
        } else if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

QVariantMap selected(const QVariantMap& properties, const QStringList& names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString& name : names) {
        if (properties.contains(name))
            chosen.insert(name, properties.value(name));
    }
    return chosen;
}
} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
{
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuItemPropertyNames>();
    qDBusRegisterMetaType<QList<DBusMenuItemPropertyNames>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    qDBusRegisterMetaType<QList<int>>();
    const QList<QAction*> actions = m_menu->actions();
    for (QAction* action : actions)
        idOf(action);
    m_menu->installEventFilter(this);
}

bool DBusMenuExporter::exportOn(QDBusConnection& connection, const QString& path)
{
    return connection.registerObject(path, this,
                                     QDBusConnection::ExportScriptableContents |
                                         QDBusConnection::ExportAllProperties);
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

int DBusMenuExporter::idOf(QAction* action)
{
    const auto known = m_ids.constFind(action);
    if (known != m_ids.constEnd())
        return *known;
    m_ids.insert(action, m_nextId);
    return m_nextId++;
}

QAction* DBusMenuExporter::actionOf(int id) const
{
    const QList<QAction*> actions = m_menu->actions();
    for (QAction* action : actions) {
        if (m_ids.value(action, RootId) == id)
            return action;
    }
    return nullptr;
}

QVariantMap DBusMenuExporter::propertiesOf(int id, const QStringList& names)
{
    if (id == RootId)
        return selected({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    const QAction* action = actionOf(id);
    QVariantMap properties{{QStringLiteral("enabled"), action->isEnabled()},
                           {QStringLiteral("visible"), action->isVisible()}};
    if (action->isSeparator())
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    else
        properties.insert(QStringLiteral("label"), dbusMenuLabel(action->text()));
    return selected(properties, names);
}

DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, int depth, const QStringList& names)
{
    DBusMenuLayoutItem item{id, propertiesOf(id, names), {}};
    // The menu has no submenus: only the menu itself has children.
    if (id == RootId && depth != 0) {
        const QList<QAction*> actions = m_menu->actions();
        for (QAction* action : actions)
            item.children.append(layoutOf(idOf(action), depth - 1, names));
    }
    return item;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout)
{
    if (parentId != RootId && !actionOf(parentId))
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu item %1").arg(parentId));
    else
        layout = layoutOf(parentId, recursionDepth, propertyNames);
    return m_revision;
}

QList<DBusMenuItemProperties> DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                   const QStringList& propertyNames)
{
    QList<DBusMenuItemProperties> found;
    for (const int id : ids) {
        if (id == RootId || actionOf(id))
            found.append({id, propertiesOf(id, propertyNames)});
    }
    return found;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name)
{
    const QVariantMap properties =
        id == RootId || actionOf(id) ? propertiesOf(id, {name}) : QVariantMap();
    if (!properties.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("No property %1 of menu item %2").arg(name).arg(id));
        return {};
    }
    return QDBusVariant(properties.value(name));
}

bool DBusMenuExporter::runEvent(int id, const QString& eventId)
{
    QAction* action = actionOf(id);
    if (id != RootId && !action)
        return false;
    // The status bar waits for the answer, and an action may open a message box: it runs once
    // the call has been answered.
    if (action && eventId == QLatin1String("clicked"))
        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    runEvent(id, eventId);
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent>& events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        if (!runEvent(event.id, event.eventId))
            idErrors.append(event.id);
    }
    return idErrors;
}

// The menu is the same every time it opens: nothing to update before it shows.
bool DBusMenuExporter::AboutToShow(int)
{
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    for (const int id : ids) {
        if (id != RootId && !actionOf(id))
            idErrors.append(id);
    }
    return {};
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menu) {
        if (event->type() == QEvent::ActionChanged) {
            QAction* action = static_cast<QActionEvent*>(event)->action();
            const int id = idOf(action);
            emit ItemsPropertiesUpdated({{id, propertiesOf(id, {})}}, {});
        } else if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved) {
            QAction* action = static_cast<QActionEvent*>(event)->action();
            if (event->type() == QEvent::ActionAdded)
                idOf(action);
            else
                m_ids.remove(action);
            emit LayoutUpdated(++m_revision, RootId);
        }
    }
    return QObject::eventFilter(watched, event);
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem childItem;
        qvariant_cast<QDBusArgument>(child.variant()) >> childItem;
        item.children.append(childItem);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}
