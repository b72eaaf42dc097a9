#pragma once

#include <QColor>

class QWidget;

// Sets the colour of a control's text, as an edit's font colour does. On a light background
// the colour is used exactly; on a dark one (a dark colour scheme) the same hue is lightened
// until it reads as well as the usual minimum asks, 4.5:1 against the field's background.
void SetFontColour(QWidget* widget, const QColor& colour);
QColor FontColour(const QWidget* widget);

// The colour readable on background: the colour itself on a light background, otherwise the
// colour lightened towards white until its contrast with background reaches 4.5:1.
QColor ReadableColour(const QColor& colour, const QColor& background);

// Whether colour is the background of a dark colour scheme, on which dark drawings vanish.
bool IsDarkBackground(const QColor& colour);

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& first, const QColor& second);
