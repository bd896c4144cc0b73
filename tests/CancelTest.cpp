// A stop request ends offline work one way: the stages throw hv::Stopped and only the
// operations whose answer to a stop is an empty result turn it into one. Nothing unfinished may
// come out looking like a result.

#include "signal/Cancel.h"
#include "SignalFixtures.h"
#include "restore/BandExtension.h"
#include "restore/BlockwiseMovement.h"
#include "restore/BoothFill.h"
#include "restore/Follow.h"
#include "restore/Movement.h"
#include "restore/PauseGate.h"
#include "restore/Pipeline.h"
#include "restore/ToneAnchor.h"
#include "signal/OrderedParallel.h"
#include "signal/Resample.h"
#include "voicing/FinishChain.h"
#include "voicing/Hv87Response.h"
#include "voicing/MicProcess.h"
#include "voicing/RenderTake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace
{
std::string testModel (const char* name) { return std::string (HALVANE_TEST_MODELS) + "/" + name; }

const auto take48 = fixtures::withNoise (fixtures::vocalLike (5 * 48000), 20.0, 7);

struct StageCase
{
    const char* name;
    std::function<void()> run;
};

void PrintTo (const StageCase& c, std::ostream* os) { *os << c.name; }

class StoppedStage : public ::testing::TestWithParam<StageCase>
{
};
} // namespace

// With the request already made, every long stage ends at its first polling point instead of
// handing back its input or a half-made output.
TEST_P (StoppedStage, ThrowsInsteadOfReturningAnything)
{
    std::atomic<bool> stop { true };
    const hv::ScopedCancelFlag flag (&stop);
    EXPECT_THROW (GetParam().run(), hv::Stopped);
}

INSTANTIATE_TEST_SUITE_P (
    Stages, StoppedStage,
    ::testing::Values (StageCase { "Resample", [] { hv::resample (take48, 48000.0, 44100.0); } },
                       StageCase { "Follow", [] { hv::follow (take48, take48); } },
                       StageCase { "PauseGate", [] { hv::pauseGate (take48, take48); } },
                       StageCase { "ToneAnchor", [] { hv::toneAnchor (take48, take48, {}); } },
                       StageCase { "BoothFill", [] { hv::boothFill (take48, take48); } },
                       StageCase { "Movement", [] { hv::movement (take48, take48, hv::MovementSettings::wholeTake()); } },
                       StageCase { "BlockwiseMovement", [] { hv::blockwiseMovement (take48, take48); } },
                       StageCase { "BandExtension", [] { hv::extendBand (take48, take48); } },
                       StageCase { "Timing",
                                   []
                                   {
                                       const std::vector<double> x (take48.begin(), take48.end());
                                       hv::Restorer::timing (x, x, 0.85);
                                   } },
                       StageCase { "MicModel", [] { hv::mic::process (take48, *hv::voicingModel (0, 20.0)); } }),
    [] (const auto& stageCase) { return std::string (stageCase.param.name); });

// The operations with an empty answer to a stop give exactly that, whether the request comes
// from the flag or from a refused report.
TEST (Stopping, OperationsThatAnswerEmptyGiveNothingElse)
{
    std::atomic<bool> stop { true };
    {
        const hv::ScopedCancelFlag flag (&stop);
        EXPECT_TRUE (hv::finishTake (
                         take48, [] (float) { return true; }, true)
                         .empty());
        const auto set = hv::buildTakeSet (
            take48, hv::mic::hv87Taps (48000), 48000.0, take48.size(), [] (float) { return true; }, nullptr, 0.0);
        EXPECT_TRUE (set.restored.empty() && set.voiced.empty() && set.finished.empty() && set.voicedFinished.empty());
    }
    hv::Restorer restorer (testModel ("identity.onnx"));
    const hv::ScopedCancelFlag flag (&stop);
    EXPECT_TRUE (restorer.restoreChunks (take48, [] (float) { return true; }).empty());
    EXPECT_TRUE (hv::restoreTake48 (restorer, take48, 48000.0, [] (float) { return true; }, {}).empty());
}

// The request arrives while the stages after the model run (set from the report that opens
// them): the pipeline must not finish, and none of its stages' unfinished output may leave it.
TEST (Stopping, ARequestAfterTheModelPassLeavesNoPartialTake)
{
    hv::Restorer restorer (testModel ("identity.onnx"));
    for (const auto* stage : { "reverb", "follow", "gate", "tone", "booth", "movement", "blocks", "pauses", "band" })
    {
        hv::PipelineStages only { false, false, false, false, false, false, false, false, false };
        const std::string s (stage);
        only.lateReverb = s == "reverb";
        only.follow = s == "follow";
        only.pauseGate = s == "gate";
        only.toneAnchor = s == "tone";
        only.boothFill = s == "booth";
        only.movement = s == "movement";
        only.blockwiseMovement = s == "blocks";
        only.pauseNoise = s == "pauses";
        only.bandExtension = s == "band";

        std::atomic<bool> stop { false };
        const hv::ScopedCancelFlag flag (&stop);
        std::vector<float> reports;
        const auto out = hv::restoreTake48 (
            restorer, take48, 48000.0,
            [&] (float p)
            {
                reports.push_back (p);
                if (p == 0.92f)
                    stop = true;
                return true;
            },
            {}, only);
        EXPECT_TRUE (out.empty()) << stage;
        EXPECT_EQ (reports, (std::vector<float> { 0.05f, 0.92f })) << stage << ": no final report after a stop";
    }
}

// A take set's second finish is refused: the first finish's result must not come out as a set
// with some renditions filled in, and the work after it must not run.
TEST (Stopping, ANestedStopEndsTheWholeOperation)
{
    int afterInner = 0;
    const auto outer = hv::emptyWhenStopped (
        [&]
        {
            const auto inner = hv::emptyWhenStopped ([]() -> std::vector<float> { throw hv::Stopped {}; });
            ++afterInner;
            return inner.empty() ? std::vector<float> { 1.0f } : inner;
        });
    EXPECT_TRUE (outer.empty());
    EXPECT_EQ (afterInner, 0);

    // Lanes of the ordered runner answer to their caller's request.
    std::atomic<bool> stop { true };
    const hv::ScopedCancelFlag flag (&stop);
    int consumed = 0;
    const auto parallel = hv::emptyWhenStopped (
        [&]
        {
            hv::orderedParallel (
                3, 2, [] (size_t) { return true; },
                [] (size_t i)
                {
                    hv::throwIfStopped();
                    return i;
                },
                [&] (size_t, size_t&&) { ++consumed; });
            return std::vector<float> { 1.0f };
        });
    EXPECT_TRUE (parallel.empty());
    EXPECT_EQ (consumed, 0);
}

TEST (Stopping, ARefusedReportInTheSecondFinishGivesAnEmptySet)
{
    int reportsSeen = 0;
    const auto set = hv::buildTakeSet (
        take48, hv::mic::hv87Taps (48000), 48000.0, take48.size(),
        [&] (float p)
        {
            ++reportsSeen;
            return p < 0.45f; // the voiced take's finish starts at 0.45
        },
        hv::voicingModel (0, 20.0).get(), 0.0);
    EXPECT_TRUE (set.restored.empty() && set.voiced.empty() && set.finished.empty() && set.voicedFinished.empty());
    EXPECT_GT (reportsSeen, 1);
}
