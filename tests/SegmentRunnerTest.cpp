// The crossfaded segments of long offline work: the model's chunks, the finish chain's segments
// and the block-wise movement pass's blocks all come from one plan and one runner.

#include "signal/SegmentRunner.h"
#include "restore/BlockwiseMovement.h"
#include "restore/Restorer.h"
#include "signal/Cancel.h"
#include "voicing/FinishChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
struct PlanCase
{
    const char* plan;
    const hv::SegmentPlan* segments;
    size_t n;
    std::vector<hv::Segment> expected;
};

void PrintTo (const PlanCase& c, std::ostream* os) { *os << c.plan << " of " << c.n; }

class SegmentPlans : public ::testing::TestWithParam<PlanCase>
{
};

const hv::SegmentPlan* const chunks = &hv::Restorer::chunks;
const hv::SegmentPlan* const finish = &hv::finishSegmentPlan;
const hv::SegmentPlan* const blocks = &hv::movementBlockPlan;

const PlanCase planCases[] = {
    { "Chunks", chunks, 0, { { 0, 0 } } },
    { "Chunks", chunks, 1000, { { 0, 1000 } } },
    { "Chunks", chunks, 1152000, { { 0, 1152000 } } }, // exactly 24 s is one chunk
    { "Chunks", chunks, 1152001, { { 0, 960000 }, { 864000, 1152001 } } },
    { "Chunks", chunks, 1824000, { { 0, 960000 }, { 864000, 1824000 } } },
    { "Chunks", chunks, 1824001, { { 0, 960000 }, { 864000, 1824000 }, { 1728000, 1824001 } } },
    { "Chunks", chunks, 2000000, { { 0, 960000 }, { 864000, 1824000 }, { 1728000, 2000000 } } },
    { "Finish", finish, 1152000, { { 0, 1152000 } } },
    { "Finish", finish, 1152001, { { 0, 960000 }, { 864000, 1152001 } } },
    { "Finish", finish, 2880000, { { 0, 960000 }, { 864000, 1824000 }, { 1728000, 2688000 }, { 2592000, 2880000 } } },
    { "Blocks", blocks, 4096, { { 0, 4096 } } },
    { "Blocks", blocks, 1440000, { { 0, 1440000 } } },
    { "Blocks", blocks, 1488000, { { 0, 1440000 }, { 1392000, 1488000 } } }, // a 31-s take
    { "Blocks", blocks, 2880001, { { 0, 1440000 }, { 1392000, 2832000 }, { 2784000, 2880001 } } },
};
} // namespace

TEST_P (SegmentPlans, CutTheTakeAsPlanned)
{
    const auto& c = GetParam();
    const auto pieces = c.segments->segments (c.n);
    ASSERT_EQ (pieces.size(), c.expected.size());
    for (size_t j = 0; j < pieces.size(); ++j)
    {
        EXPECT_EQ (pieces[j].start, c.expected[j].start) << j;
        EXPECT_EQ (pieces[j].end, c.expected[j].end) << j;
    }
}

INSTANTIATE_TEST_SUITE_P (Plans, SegmentPlans, ::testing::ValuesIn (planCases),
                          [] (const auto& planCase)
                          { return std::string (planCase.param.plan) + std::to_string (planCase.param.n); });

// The first piece fades only out, the last only in; the 2-s ramps of chunks and finish segments
// meet at exactly 1, the block ramps (1/48000 a sample over a 48000-sample overlap) just below.
TEST (SegmentRunner, OverlapWeightsRampAcrossEachOverlap)
{
    const size_t n = 2000000;
    const auto pieces = hv::Restorer::chunks.segments (n);
    const auto& plan = hv::Restorer::chunks;
    EXPECT_EQ (plan.weight<double> (pieces[0], n, 0), 1.0);
    EXPECT_EQ (plan.weight<double> (pieces[1], n, 0), 0.0);
    EXPECT_EQ (plan.weight<double> (pieces[2], n, pieces[2].end - pieces[2].start - 1), 1.0) << "the last piece ends at 1";
    for (size_t i = 0; i < 96000; i += 997)
    {
        const size_t at = pieces[1].start + i;
        EXPECT_NEAR (plan.weight<double> (pieces[0], n, at - pieces[0].start) + plan.weight<double> (pieces[1], n, i), 1.0, 1e-15)
            << i;
        EXPECT_NEAR (plan.weight<float> (pieces[0], n, at - pieces[0].start) + plan.weight<float> (pieces[1], n, i), 1.0f, 1e-6f)
            << i;
    }

    const auto& b = hv::movementBlockPlan;
    const auto bp = b.segments (1488000);
    EXPECT_EQ (b.weight<double> (bp[1], 1488000, 24000), 0.5);
    EXPECT_EQ (b.weight<double> (bp[0], 1488000, 1440000 - 1), 0.0);
    EXPECT_NEAR (b.weight<double> (bp[0], 1488000, 1392000 + 100) + b.weight<double> (bp[1], 1488000, 100), 47999.0 / 48000.0,
                 1e-12);
}

// Whatever the plan, pieces that each hand back their own part of a signal add up to that signal:
// the weights are divided out, also where they do not sum to 1.
TEST (SegmentRunner, PiecesOfASignalCrossFadeBackIntoIt)
{
    for (const auto* plan : { chunks, blocks })
    {
        const size_t n = 3000001;
        std::vector<double> x (n);
        for (size_t i = 0; i < n; ++i)
            x[i] = std::sin (0.001 * (double) i) + 0.25;
        std::vector<size_t> order;
        const auto y = hv::runSegments<double> (
            *plan, n, [&] (size_t j, size_t) { order.push_back (j); },
            [&] (const hv::Segment& s)
            { return std::vector<double> (x.begin() + (std::ptrdiff_t) s.start, x.begin() + (std::ptrdiff_t) s.end); });
        ASSERT_EQ (y.size(), n);
        for (size_t i = 0; i < n; i += 101)
            ASSERT_NEAR (y[i], x[i], 1e-12) << i;
        EXPECT_EQ (order.size(), plan->segments (n).size());
    }
}

// A stop before a piece ends the run; nothing of the pieces already made comes out.
TEST (SegmentRunner, AStopBeforeAPieceEndsTheRun)
{
    const size_t n = 3000000;
    int made = 0;
    EXPECT_THROW (hv::runSegments<float> (
                      hv::Restorer::chunks, n,
                      [] (size_t j, size_t)
                      {
                          if (j == 2)
                              throw hv::Stopped {};
                      },
                      [&] (const hv::Segment& s)
                      {
                          ++made;
                          return std::vector<float> (s.end - s.start, 1.0f);
                      }),
                  hv::Stopped);
    EXPECT_EQ (made, 2);
}
