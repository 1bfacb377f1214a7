#include "ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Relative luminance, as the contrast ratio of text to its background is defined on it.
double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& background)
{
    return readableOnAll(wanted, {background});
}

QColor readableOnAll(const QColor& wanted, const std::vector<QColor>& backgrounds)
{
    const auto least = [&backgrounds](const QColor& c) {
        double ratio = 21;
        for (const QColor& b : backgrounds)
            ratio = std::min(ratio, contrastRatio(c, b));
        return ratio;
    };
    if (least(wanted) >= MinimumContrast)
        return wanted;
    // Towards white on a dark background, towards black on a light one: the same hue, lighter or
    // darker just enough.
    const QColor end = least(Qt::white) > least(Qt::black) ? Qt::white : Qt::black;
    for (int step = 1; step <= 32; ++step) {
        const double t = step / 32.0;
        const QColor mixed = QColor::fromRgbF(float(wanted.redF() * (1 - t) + end.redF() * t),
                                              float(wanted.greenF() * (1 - t) + end.greenF() * t),
                                              float(wanted.blueF() * (1 - t) + end.blueF() * t));
        if (least(mixed) >= MinimumContrast)
            return mixed;
    }
    return end;
}

} // namespace qb
