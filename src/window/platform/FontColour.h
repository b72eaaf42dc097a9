#pragma once

#include <QColor>

class QWidget;

// Sets the colour of a control's text, as an edit's font colour does.
void SetFontColour(QWidget* widget, const QColor& colour);
QColor FontColour(const QWidget* widget);
