#include "window/platform/CaptionLabel.h"

CaptionLabel::CaptionLabel(const QString& caption, QRect geometry, QWidget* parent)
    : QLabel(caption, parent)
    , m_designGeometry(geometry)
{
    // Captions come from language files, which hold translations, not markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fitText();
}

void CaptionLabel::setText(const QString& caption)
{
    QLabel::setText(caption);
    fitText();
}

void CaptionLabel::fitText()
{
    // Design x 10, width 50 has its exclusive right edge at 60: a hint of 55 gives x 5, while 80
    // is capped to 60 at x 0.
    const int width = std::min(std::max(m_designGeometry.width(), sizeHint().width()),
                               m_designGeometry.right() + 1);
    setGeometry(m_designGeometry.right() + 1 - width, m_designGeometry.top(), width,
                m_designGeometry.height());
}
