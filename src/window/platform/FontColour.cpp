#include "platform/FontColour.h"

#include <QWidget>

void SetFontColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QColor FontColour(const QWidget* widget)
{
    return widget->palette().color(QPalette::Text);
}
