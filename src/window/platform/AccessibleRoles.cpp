#include "platform/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {
const QString MainWindowClass = QStringLiteral("TForm1");
const QString StatusBarClass = QStringLiteral("StatusBar");
const QString ToolBarName = QStringLiteral("ToolBar1");

QAccessibleInterface* containerInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == MainWindowClass)
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == StatusBarClass)
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    if (className == QLatin1String("QWidget") && widget->objectName() == ToolBarName)
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    return nullptr;
}
} // namespace

void InstallAccessibleRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(containerInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
