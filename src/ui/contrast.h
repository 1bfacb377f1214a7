#pragma once
// How readable a text colour is on its background, and the fixed colours made readable on
// whatever palette the desktop puts behind them.
#include <QColor>

#include <vector>

namespace qb {

// The contrast ratio of two colours (1 to 21), and the least a text gets against its background.
double contrastRatio(const QColor& a, const QColor& b);
inline constexpr double MinimumContrast = 4.5;
// `wanted` where it is readable on `background`, else the same hue made lighter or darker until it is.
QColor readableOn(const QColor& wanted, const QColor& background);
// The same on every one of `backgrounds` (the shades of a gradient the style draws behind a text).
QColor readableOnAll(const QColor& wanted, const std::vector<QColor>& backgrounds);

} // namespace qb
