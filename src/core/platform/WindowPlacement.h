#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

// A window's outer rectangle (frame included) as the settings file keeps it; what the file
// does not hold is left out.
struct StoredPlacement {
    std::optional<int> left;
    std::optional<int> top;
    std::optional<int> width;
    std::optional<int> height;
};

// Where a window goes: its outer size and, unless the window manager is to choose, its outer
// top-left corner.
struct FittedPlacement {
    QSize size;
    std::optional<QPoint> position;
};

// Fits a stored placement to the screens' available areas (the first one the primary screen's)
// so that, whatever the file holds, the window is at least minimumSize (the smallest it can
// take, as the user may have left it), lies within one screen's available area where it fits,
// and so has its title bar within reach. A length or a corner far beyond every screen comes
// from a damaged file, not from a window that was there: the window then gets designSize, or
// the window manager chooses its place; so does a length the file does not hold.
FittedPlacement FitPlacement(const StoredPlacement& stored, QSize designSize, QSize minimumSize,
                             const QList<QRect>& availableAreas);
