#include "BlockwiseMovement.h"

#include "Movement.h"
#include "signal/Cancel.h"
#include "signal/OrderedParallel.h"

#include <algorithm>

namespace hv
{
namespace
{
constexpr size_t blockLength = 1440000; // 30 s
constexpr size_t blockOverlap = 48000;  // 1 s
} // namespace

std::vector<std::pair<size_t, size_t>> movementBlocks (size_t n)
{
    std::vector<std::pair<size_t, size_t>> blocks;
    size_t b = 0;
    while (true)
    {
        const size_t end = std::min (b + blockLength, n);
        blocks.emplace_back (b, end);
        if (b + blockLength >= n)
            break;
        b = end - blockOverlap;
    }
    return blocks;
}

std::vector<float> blockwiseMovement (const std::vector<float>& m, const std::vector<float>& y)
{
    const size_t n = std::min (m.size(), y.size());
    if (n < 4096)
        return m;

    const auto blocks = movementBlocks (n);
    std::vector<double> acc (n, 0.0);
    auto weightOf = [&] (size_t j, size_t i)
    {
        const auto [b, end] = blocks[j];
        const size_t len = end - b;
        double w = b == 0 ? 1.0 : std::min ((double) i / 48000.0, 1.0);
        if (j + 1 != blocks.size())
            w = std::min (w, (double) (len - 1 - i) / 48000.0);
        return w;
    };

    // Blocks are independent until they are cross-faded: two run at once, added up in order.
    orderedParallel (
        blocks.size(), 2,
        [] (size_t)
        {
            throwIfStopped();
            return true;
        },
        [&] (size_t j)
        {
            const auto [b, end] = blocks[j];
            const std::vector<float> yb (y.begin() + (std::ptrdiff_t) b, y.begin() + (std::ptrdiff_t) end);
            const std::vector<float> mBlock (m.begin() + (std::ptrdiff_t) b, m.begin() + (std::ptrdiff_t) end);
            return movement (yb, mBlock, MovementSettings::block());
        },
        [&] (size_t j, std::vector<float>&& mb)
        {
            const size_t b = blocks[j].first;
            for (size_t i = 0; i < mb.size(); ++i)
                acc[b + i] += weightOf (j, i) * mb[i];
        });
    // The summed weights are worked out again per sample rather than stored for the whole take.
    std::vector<float> result (n);
    size_t first = 0;
    for (size_t i = 0; i < n; ++i)
    {
        while (blocks[first].second <= i)
            ++first;
        double wsum = 0.0;
        for (size_t j = first; j < blocks.size() && blocks[j].first <= i; ++j)
            wsum += weightOf (j, i - blocks[j].first);
        result[i] = (float) (acc[i] / std::max (wsum, 1e-9));
    }
    return result;
}
} // namespace hv
