#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <vector>

// A fixed list of same-sized pictures, addressed by index as the window's buttons expect.
class ImageList {
public:
    // Renders each named picture of the image resources (":/images/<name>.svg") at size, and
    // at the screens' scale where that is finer. On a dark colour scheme a picture drawn for
    // it, ":/images/<name>-dark.svg", takes the place of one whose dark lines would vanish.
    ImageList(QSize size, const QStringList& names);

    int Count() const { return static_cast<int>(m_icons.size()); }
    QSize size() const { return m_size; }
    // The picture at index, or an empty icon when index names none.
    QIcon icon(int index) const;

private:
    QSize m_size;
    std::vector<QIcon> m_icons;
};

// Renders one picture of the image resources at the given size, in the pixels of the finest
// screen.
QPixmap ResourcePixmap(const QString& name, QSize size);

// A button whose picture is an index into an image list; for Conecta the index doubles as
// state (the bridge is open exactly when it shows picture 5).
template <class Button> class ImageIndexButton : public Button {
public:
    explicit ImageIndexButton(const ImageList& images, QWidget* parent = nullptr)
        : Button(parent)
        , m_images(images)
    {
        Button::setIconSize(images.size());
    }

    int ImageIndex() const { return m_imageIndex; }
    void setImageIndex(int index)
    {
        m_imageIndex = index;
        Button::setIcon(m_images.icon(index));
    }

    // The button's own key presses it and is what screen readers tell of it. A new caption
    // puts the caption's mnemonic in its place, so captions are set through setCaption.
    void setKeys(const QKeySequence& keys)
    {
        m_keys = keys;
        Button::setShortcut(keys);
    }
    void setCaption(const QString& caption)
    {
        Button::setText(caption);
        if (!m_keys.isEmpty())
            Button::setShortcut(m_keys);
    }

private:
    // A copy: the icons are shared, and the button never depends on the list's lifetime.
    const ImageList m_images;
    int m_imageIndex = -1;
    QKeySequence m_keys;
};

using ToolButton = ImageIndexButton<QToolButton>;
using ImageButton = ImageIndexButton<QPushButton>;
