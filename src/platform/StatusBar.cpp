/*
 * Lays labels side by side as a status bar and paints a progress bar from a clamped position.
 * Width changes and resizes both go through layoutPanels(), which needs one width per label.
 */
#include "platform/StatusBar.h"

#include <QPainter>

StatusBar::StatusBar(int panelCount, QWidget* parent)
    : QWidget(parent)
    , m_widths(panelCount, 50)
{
    for (int i = 0; i < panelCount; ++i) {
        // The bar is the Qt parent and deletes the labels; m_panels only points at them.
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
        m_panels.push_back(panel);
    }
    layoutPanels();
}

void StatusBar::setPanelWidths(const std::vector<int>& widths)
{
    // The shorter list ends the copy: panels without a new width keep theirs, and surplus widths
    // are ignored.
    for (size_t i = 0; i < m_widths.size() && i < widths.size(); ++i)
        m_widths[i] = widths[i];
    layoutPanels();
}

int StatusBar::panelWidth(int index) const
{
    // at() throws std::out_of_range for a bad index, a negative one included.
    return m_widths.at(index);
}

QString StatusBar::panelText(int index) const
{
    return m_panels.at(index)->text();
}

void StatusBar::setPanelText(int index, const QString& text)
{
    m_panels.at(index)->setText(text);
}

void StatusBar::resizeEvent(QResizeEvent*)
{
    layoutPanels();
}

void StatusBar::layoutPanels()
{
    int x = 0;
    for (size_t i = 0; i < m_panels.size(); ++i) {
        const bool last = i + 1 == m_panels.size();
        // The last panel stretches but never shrinks below its own width: six panels of 50 in 534
        // pixels put it at 250, 284 wide.
        const int width = last ? std::max(m_widths[i], this->width() - x) : m_widths[i];
        m_panels[i]->setGeometry(x, 0, width, height());
        x += width;
    }
}

TProgressBar::TProgressBar(QWidget* parent)
    : QWidget(parent)
{}

void TProgressBar::setPosition(int position)
{
    // Stepping past the end stops there: 98 plus 5 gives 100.
    m_position = std::clamp(position, Min(), Max());
    update();
}

void TProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const int inner = width() - 4;
    // Multiplying first keeps the integer division from giving 0: 104 pixels at position 5 fill
    // 520 / 100 = 5.
    const int filled = inner * (m_position - Min()) / (Max() - Min());
    painter.fillRect(QRect(2, 2, filled, height() - 4),
                     isEnabled() ? QColor(Qt::green) : QColor(0, 200, 0));
}
