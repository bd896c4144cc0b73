#pragma once

#include "OrderedParallel.h"
#include "SegmentPlan.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace hv
{
/** Runs work over the pieces of a take of n samples and cross-fades what it returns into one
    signal of n samples, summed and weighted in W. work (segment) returns the piece's output
    (at most as long as the piece); before (j, count) is told just before piece j of count starts
    and may end the run by throwing. Pieces are independent until the cross-fade, so two run at
    once and are added up in order, which keeps the result exactly that of one after the other.
    The summed weights are worked out again per sample for the division rather than stored. */
template <typename W, typename Before, typename Work>
std::vector<W> runSegments (const SegmentPlan& plan, std::size_t n, Before&& before, Work&& work)
{
    const auto pieces = plan.segments (n);
    const std::size_t count = pieces.size();
    std::vector<W> acc (n, W (0));

    orderedParallel (
        count, 2,
        [&] (std::size_t j)
        {
            before (j, count);
            return true;
        },
        [&] (std::size_t j) { return work (pieces[j]); },
        [&] (std::size_t j, auto&& out)
        {
            const auto& s = pieces[j];
            for (std::size_t i = 0; i < out.size(); ++i)
                acc[s.start + i] += plan.weight<W> (s, n, i) * (W) out[i];
        });

    // The floor is spelt in W's own precision: 1e-9f for float sums, 1e-9 for double ones.
    const W floor = std::is_same_v<W, float> ? W (1e-9f) : W (1e-9);
    std::size_t first = 0; // the first piece that reaches past sample i
    for (std::size_t i = 0; i < n; ++i)
    {
        while (pieces[first].end <= i)
            ++first;
        W sum = 0;
        for (std::size_t j = first; j < count && pieces[j].start <= i; ++j)
            sum += plan.weight<W> (pieces[j], n, i - pieces[j].start);
        acc[i] /= std::max (sum, floor);
    }
    return acc;
}
} // namespace hv
