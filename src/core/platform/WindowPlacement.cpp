#include "platform/WindowPlacement.h"

#include <algorithm>

namespace {
// Up to this many times the extent of all screens together, a stored length or corner is
// taken as meant for a larger or a lost screen and brought onto this one; beyond it, it is
// no window a desktop has shown.
constexpr qint64 PlausibleExtentFactor = 2;

bool plausibleLength(int length, int extent)
{
    return length >= 1 && length <= PlausibleExtentFactor * extent;
}

bool plausibleCoordinate(int coordinate, int start, int extent)
{
    const qint64 reach = PlausibleExtentFactor * extent;
    return coordinate >= start - reach && coordinate <= start + extent + reach;
}

int fittedLength(std::optional<int> stored, int design, int minimum, int available, int extent)
{
    if (!stored || !plausibleLength(*stored, extent))
        return design;
    return std::clamp(*stored, minimum, std::max(minimum, available));
}

// Start of a span of the given length moved the least distance into [start, start + extent);
// a span longer than the range starts with it.
int fittedStart(int position, int length, int start, int extent)
{
    return std::max(start, std::min(position, start + extent - length));
}

qint64 distance(QPoint point, QRect area)
{
    const qint64 dx =
        std::max({qint64(area.left()) - point.x(), qint64(point.x()) - area.right(), qint64(0)});
    const qint64 dy =
        std::max({qint64(area.top()) - point.y(), qint64(point.y()) - area.bottom(), qint64(0)});
    return dx * dx + dy * dy;
}

// The area that holds the point, or the nearest one.
QRect areaNearest(QPoint point, const QList<QRect>& areas)
{
    return *std::min_element(areas.begin(), areas.end(), [point](QRect a, QRect b) {
        return distance(point, a) < distance(point, b);
    });
}
} // namespace

FittedPlacement FitPlacement(const StoredPlacement& stored, QSize designSize, QSize minimumSize,
                             const QList<QRect>& availableAreas)
{
    if (availableAreas.isEmpty())
        return {designSize, std::nullopt};
    QRect desktop;
    for (const QRect& area : availableAreas)
        desktop |= area;

    std::optional<QPoint> corner;
    if (stored.left || stored.top) {
        const int left = stored.left.value_or(0);
        const int top = stored.top.value_or(0);
        if (plausibleCoordinate(left, desktop.left(), desktop.width()) &&
            plausibleCoordinate(top, desktop.top(), desktop.height()))
            corner = QPoint(left, top);
    }

    const QRect area = corner ? areaNearest(*corner, availableAreas) : availableAreas.first();
    const QSize size(fittedLength(stored.width, designSize.width(), minimumSize.width(),
                                  area.width(), desktop.width()),
                     fittedLength(stored.height, designSize.height(), minimumSize.height(),
                                  area.height(), desktop.height()));
    if (!corner)
        return {size, std::nullopt};
    return {size, QPoint(fittedStart(corner->x(), size.width(), area.left(), area.width()),
                         fittedStart(corner->y(), size.height(), area.top(), area.height()))};
}
