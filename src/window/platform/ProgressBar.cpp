/*
 * Keeps a position within the bar's range and paints it as a green fill, repainting and signalling
 * on every write.
 */
#include "window/platform/ProgressBar.h"

#include "window/platform/FontColour.h"

#include <QPainter>
#include <algorithm>

TProgressBar::TProgressBar(QWidget* parent)
    : QWidget(parent)
{}

void TProgressBar::setPosition(int position)
{
    // Stepping past the end stays there: from 100, StepIt writes 100 again.
    m_position = std::clamp(position, Min(), Max());
    update();
    emit positionWritten();
}

void TProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // White would glare on a dark scheme: there the empty part is a field of the scheme.
    const QColor base = palette().color(QPalette::Base);
    painter.fillRect(
        rect(), IsDarkBackground(palette().color(QPalette::Window)) ? base : QColor(Qt::white));
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const int inner = width() - 4;
    // Multiplying first keeps the integer division from dropping to 0: 204 wide at position 25
    // gives 200 * 25 / 100 = 50.
    const int filled = inner * (m_position - Min()) / (Max() - Min());
    painter.fillRect(QRect(2, 2, filled, height() - 4),
                     isEnabled() ? QColor(Qt::green) : QColor(0, 200, 0));
}
