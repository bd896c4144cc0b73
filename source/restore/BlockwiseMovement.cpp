#include "BlockwiseMovement.h"

#include "Movement.h"
#include "signal/Cancel.h"
#include "signal/SegmentRunner.h"

namespace hv
{
std::vector<float> blockwiseMovement (const std::vector<float>& m, const std::vector<float>& y)
{
    const size_t n = std::min (m.size(), y.size());
    if (n < 4096)
        return m;

    // Blocks are independent until they are cross-faded: two run at once, summed in double.
    const auto acc = runSegments<double> (
        movementBlockPlan, n, [] (size_t, size_t) { throwIfStopped(); },
        [&] (const Segment& block)
        {
            const std::vector<float> yb (y.begin() + (std::ptrdiff_t) block.start, y.begin() + (std::ptrdiff_t) block.end);
            const std::vector<float> mBlock (m.begin() + (std::ptrdiff_t) block.start, m.begin() + (std::ptrdiff_t) block.end);
            return movement (yb, mBlock, MovementSettings::block());
        });
    return std::vector<float> (acc.begin(), acc.end());
}
} // namespace hv
