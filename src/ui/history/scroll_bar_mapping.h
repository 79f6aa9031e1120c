// Content positions are whole pixels held in doubles: a history of hundreds of millions
// of lines is taller than 2^31 px. A scroll bar counts in int, so up to kBarLimit it counts
// pixels one to one, and beyond that its range stands for the content in proportion.
#pragma once

namespace sorrel::ui {

class ScrollBarMapping
{
public:
    static constexpr int kBarLimit = 1 << 30;

    // The furthest the content can be scrolled (negative counts as 0).
    void setMaxPosition(double maxPosition);
    double maxPosition() const { return m_max; }
    int barMaximum() const { return m_barMax; }

    // The bar stands at its maximum exactly when the position is at the end, and at 0
    // exactly when it is at the start.
    int toBar(double position) const;
    double fromBar(int value) const;
    // Bar units for a distance in pixels; at least one.
    int barDistance(double pixels) const;

private:
    bool isProportional() const { return m_max > kBarLimit; }

    double m_max = 0;
    int m_barMax = 0;
};

} // namespace sorrel::ui
