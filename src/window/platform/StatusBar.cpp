#include "window/platform/StatusBar.h"

#include <algorithm>

StatusBar::StatusBar(int panelCount, QWidget* parent)
    : QWidget(parent)
    , m_texts(panelCount)
    , m_widths(panelCount, 50)
{
    // The panels keep their designed widths, narrower than an address or "RX:" with a block
    // count in the window's font: the condensed form of that font fits them. Only the stretch
    // is set, so the rest still follows the window's font.
    QFont condensed;
    condensed.setStretch(QFont::Condensed);
    setFont(condensed);
    m_frame.setSingleShot(true);
    m_frame.setInterval(FrameMilliseconds);
    connect(&m_frame, &QTimer::timeout, this, &StatusBar::showTexts);
    for (int i = 0; i < panelCount; ++i) {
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
    for (size_t i = 0; i < m_widths.size() && i < widths.size(); ++i)
        m_widths[i] = widths[i];
    layoutPanels();
}

QString StatusBar::panelText(int index) const
{
    return m_texts.at(index);
}

// A hidden bar draws nothing, so its panels take their texts at once and no frame is due.
void StatusBar::setPanelText(int index, const QString& text)
{
    QString& newest = m_texts.at(index);
    if (newest == text)
        return;
    newest = text;
    if (!isVisible())
        m_panels[index]->setText(text);
    else if (!m_frame.isActive())
        m_frame.start();
}

void StatusBar::showTexts()
{
    for (size_t i = 0; i < m_panels.size(); ++i)
        m_panels[i]->setText(m_texts[i]);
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
        const int width = last ? std::max(m_widths[i], this->width() - x) : m_widths[i];
        m_panels[i]->setGeometry(x, 0, width, height());
        x += width;
    }
}
