#include "window/platform/FontColour.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {
constexpr double ReadableContrast = 4.5;
constexpr double DarkBackgroundLuminance = 0.5;

double channelLuminance(double channel)
{
    // Undoes the sRGB gamma curve, since the luminance weights apply to linear light.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& colour)
{
    return 0.2126 * channelLuminance(colour.redF()) + 0.7152 * channelLuminance(colour.greenF()) +
           0.0722 * channelLuminance(colour.blueF());
}

QColor towardsWhite(const QColor& colour, double share)
{
    const auto mix = [share](int channel) {
        return int(std::lround(channel + (255 - channel) * share));
    };
    return QColor(mix(colour.red()), mix(colour.green()), mix(colour.blue()));
}
} // namespace

double ContrastRatio(const QColor& first, const QColor& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool IsDarkBackground(const QColor& colour)
{
    return relativeLuminance(colour) < DarkBackgroundLuminance;
}

QColor ReadableColour(const QColor& colour, const QColor& background)
{
    if (!IsDarkBackground(background))
        return colour;
    for (int step = 0; step <= 20; ++step) {
        const QColor shade = towardsWhite(colour, step / 20.0);
        if (ContrastRatio(shade, background) >= ReadableContrast)
            return shade;
    }
    return Qt::white;
}

void SetFontColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    const QColor shown = ReadableColour(colour, palette.color(QPalette::Base));
    palette.setColor(QPalette::Text, shown);
    palette.setColor(QPalette::WindowText, shown);
    widget->setPalette(palette);
}

QColor FontColour(const QWidget* widget)
{
    // This is the shown colour, possibly lighter than the one set.
    return widget->palette().color(QPalette::Text);
}
