#include "platform/ImageList.h"

#include <QPainter>
#include <QSvgRenderer>

QPixmap ResourcePixmap(const QString& name, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

ImageList::ImageList(QSize size, const QStringList& names)
    : m_size(size)
{
    for (const QString& name : names)
        m_icons.emplace_back(ResourcePixmap(name, size));
}

QIcon ImageList::icon(int index) const
{
    return index >= 0 && index < Count() ? m_icons[index] : QIcon();
}
