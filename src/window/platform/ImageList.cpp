#include "window/platform/ImageList.h"

#include "window/platform/FontColour.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <cmath>

namespace {
// The finest scale among the screens, so that no picture is scaled up on any of them.
qreal screenScale()
{
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

// The picture for the colour scheme in use.
QString resourceFor(const QString& name)
{
    const QString dark = QStringLiteral(":/images/%1-dark.svg").arg(name);
    if (qGuiApp && IsDarkBackground(QGuiApplication::palette().color(QPalette::Window)) &&
        QFile::exists(dark))
        return dark;
    return QStringLiteral(":/images/%1.svg").arg(name);
}

QPixmap renderedPixmap(const QString& name, QSize size, qreal scale)
{
    QPixmap pixmap(
        QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))));
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resourceFor(name));
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}
} // namespace

QPixmap ResourcePixmap(const QString& name, QSize size)
{
    return renderedPixmap(name, size, screenScale());
}

ImageList::ImageList(QSize size, const QStringList& names)
    : m_size(size)
{
    const qreal scale = screenScale();
    for (const QString& name : names) {
        QIcon icon(renderedPixmap(name, size, 1.0));
        if (scale > 1.0)
            icon.addPixmap(renderedPixmap(name, size, scale));
        m_icons.emplace_back(icon);
    }
}

QIcon ImageList::icon(int index) const
{
    return index >= 0 && index < Count() ? m_icons[index] : QIcon();
}
