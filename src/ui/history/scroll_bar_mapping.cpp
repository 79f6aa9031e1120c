/*
 * Converts between fractional scroll positions and a scroll bar's integer values, one to one or,
 * when proportional, scaled to kBarLimit. setMaxPosition() sets both maxima, which the conversions
 * then read; the ends map exactly onto each other.
 */
#include "ui/history/scroll_bar_mapping.h"

#include <algorithm>
#include <cmath>

namespace sorrel::ui {

void ScrollBarMapping::setMaxPosition(double maxPosition)
{
    m_max = std::max(0.0, maxPosition);
    m_barMax = isProportional() ? kBarLimit : int(std::ceil(m_max));
}

int ScrollBarMapping::toBar(double position) const
{
    if (position >= m_max)
        return m_barMax;
    if (position <= 0)
        return 0;
    const double value = isProportional() ? position / m_max * m_barMax : position;
    // Between the ends the bar stays off both of them.
    return int(std::clamp(std::round(value), 1.0, double(std::max(1, m_barMax - 1))));
}

double ScrollBarMapping::fromBar(int value) const
{
    if (value >= m_barMax)
        return m_max;
    if (value <= 0)
        return 0;
    return isProportional() ? std::round(double(value) / m_barMax * m_max) : double(value);
}

int ScrollBarMapping::barDistance(double pixels) const
{
    const double units = isProportional() ? pixels / m_max * m_barMax : pixels;
    return int(std::clamp(std::round(units), 1.0, double(kBarLimit)));
}

} // namespace sorrel::ui
