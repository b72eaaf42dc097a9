#pragma once

#include <QLabel>

// A right-aligned caption in front of a field: a longer caption (another language's) grows
// to the left instead of being cut, so that it stays next to its field.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    CaptionLabel(const QString& caption, QRect geometry, QWidget* parent);

    void setText(const QString& caption);

private:
    void fitText();

    QRect m_designGeometry;
};
