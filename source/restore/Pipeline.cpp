#include "Pipeline.h"

#include "BandExtension.h"
#include "BoothFill.h"
#include "Follow.h"
#include "LateReverb.h"
#include "Movement.h"
#include "PauseNoise.h"
#include "ToneAnchor.h"
#include "signal/Cancel.h"
#include "signal/FlushDenormals.h"
#include "signal/NonFinite.h"
#include "signal/Resample.h"

namespace hv
{
namespace
{
std::vector<float> restore (Restorer& restorer, const std::vector<float>& take, double rate,
                            const std::function<bool (float)>& progress, const std::vector<std::pair<double, double>>& toneTarget,
                            const PipelineStages& stages)
{
    const ScopedFlushDenormals flush;

    // Only the reference y and the signal in work stay alive from stage to stage: each stage's
    // input is released as soon as its output exists.
    std::vector<float> y;
    {
        auto x = take;
        replaceNonFinite (x);
        x = repairClipping (x);
        y = resample (x, rate, 48000.0);
    }

    auto work = restorer.restoreChunks (y, progress);
    report (progress, 0.92f);

    // A room is read from the model's output: in the unprocessed take, noise fills the falls that
    // tell a dry voice from a room's tail.
    const RoomReading room = stages.lateReverb || stages.pauseNoise ? readRoom (work) : RoomReading {};

    // The movement passes give the take the reference's short-term movement; read from a room's
    // take as it stands, that movement is the tail after every stop, and they would put back what
    // the late reverberation cut took out. They read the reference with its tail cut the same way
    // (a dry take's reference is the take itself, read as it is).
    std::vector<float> yWithoutTail;
    const auto moving = [&]() -> const std::vector<float>&
    {
        if (! stages.lateReverb || room.weight() <= 0.0)
            return y;
        if (yWithoutTail.empty())
            yWithoutTail = cutLateReverb (y, room);
        return yWithoutTail;
    };

    const std::pair<bool, std::function<std::vector<float> (const std::vector<float>&)>> chain[] = {
        { stages.lateReverb, [&] (const std::vector<float>& r) { return cutLateReverb (r, room); } },
        { stages.follow, [&] (const std::vector<float>& r) { return follow (y, r); } },
        { stages.pauseGate, [&] (const std::vector<float>& z) { return pauseGate (z, y); } },
        { stages.toneAnchor, [&] (const std::vector<float>& u) { return toneAnchor (y, u, toneTarget); } },
        { stages.boothFill, [&] (const std::vector<float>& v) { return boothFill (v, y); } },
        { stages.movement, [&] (const std::vector<float>& w) { return movement (moving(), w, MovementSettings::wholeTake()); } },
        { stages.blockwiseMovement, [&] (const std::vector<float>& m) { return blockwiseMovement (m, moving()); } },
        // A room smears the voice's pitch, which tells the voice from the pauses.
        { stages.pauseNoise, [&] (const std::vector<float>& p) { return lowerPauseNoise (p, y, 1.0 - room.weight()); } },
        { stages.bandExtension, [&] (const std::vector<float>& b) { return extendBand (b, y); } },
    };
    for (const auto& [on, stage] : chain)
        if (on)
            work = stage (work);

    progress (1.0f);
    return work;
}
} // namespace

std::vector<float> restoreTake48 (Restorer& restorer, const std::vector<float>& take, double rate,
                                  const std::function<bool (float)>& progress,
                                  const std::vector<std::pair<double, double>>& toneTarget, const PipelineStages& stages)
{
    return emptyWhenStopped ([&] { return restore (restorer, take, rate, progress, toneTarget, stages); });
}
} // namespace hv
