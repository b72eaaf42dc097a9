#include "window/platform/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QStringList>
#include <QWidget>

namespace {
const QString MainWindowClass = QStringLiteral("TForm1");
const QString StatusBarClass = QStringLiteral("StatusBar");
const QString ProgressBarClass = QStringLiteral("TProgressBar");
const QString ToolBarName = QStringLiteral("ToolBar1");
const QString ToolBarGapName = QStringLiteral("ToolButton5");
const QStringList DividingBarNames = {QStringLiteral("Shape1"), QStringLiteral("Shape2")};

QAccessibleInterface* containerInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == MainWindowClass)
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == StatusBarClass)
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    if (className == ProgressBarClass)
        return new QAccessibleWidget(widget, QAccessible::ProgressBar);
    if (className == QLatin1String("QFrame") && DividingBarNames.contains(widget->objectName()))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    if (className != QLatin1String("QWidget"))
        return nullptr;
    if (widget->objectName() == ToolBarName)
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    if (widget->objectName() == ToolBarGapName)
        return new QAccessibleWidget(widget, QAccessible::Separator);
    return nullptr;
}
} // namespace

void InstallAccessibleRoles()
{
    // Initialised on the first call only; later calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(containerInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
