#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace hv
{
/** One piece of a take: samples [start, end). */
struct Segment
{
    std::size_t start = 0, end = 0;

    bool operator== (const Segment& other) const { return start == other.start && end == other.end; }
};

/** How long offline work cuts a take into overlapping pieces that adapt to their own part of it
    and are cross-faded back together. A take of up to singleMax samples is one piece; a longer
    one gets a piece every stride samples, each length long, for as long as the previous one ends
    before the take does, and the last runs to the end. Where pieces overlap, the inner edges
    ramp linearly over fade samples, weight i / fadeSpan at i samples from the edge (fadeSpan
    fade - 1 makes the two ramps of an overlap as long as the fade sum to exactly 1; the sums are
    divided out either way). */
struct SegmentPlan
{
    std::size_t length, stride, singleMax, fade;
    std::size_t fadeSpan;

    std::vector<Segment> segments (std::size_t n) const
    {
        std::vector<std::size_t> starts { 0 };
        if (n > singleMax)
            while (starts.back() + length < n)
                starts.push_back (starts.back() + stride);

        std::vector<Segment> pieces;
        for (std::size_t j = 0; j < starts.size(); ++j)
            pieces.push_back ({ starts[j], j + 1 == starts.size() ? n : std::min (starts[j] + length, n) });
        return pieces;
    }

    /** The cross-fade weight of sample i of piece s in a take of n samples, worked out in W. */
    template <typename W>
    W weight (const Segment& s, std::size_t n, std::size_t i) const
    {
        const std::size_t size = s.end - s.start;
        W w = 1;
        if (s.start != 0 && i < fade)
            w = (W) i / (W) fadeSpan;
        if (s.end < n && i + fade >= size)
            w = std::min (w, (W) (size - 1 - i) / (W) fadeSpan);
        return w;
    }
};

} // namespace hv
