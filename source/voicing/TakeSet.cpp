#include "TakeSet.h"

#include "CloseDistance.h"
#include "FinishChain.h"
#include "MicProcess.h"
#include "signal/Cancel.h"
#include "signal/Convolve.h"
#include "signal/FlushDenormals.h"
#include "signal/OrderedParallel.h"
#include "signal/Resample.h"

#include <algorithm>
#include <cmath>

namespace hv
{
std::unique_ptr<mic::Model> voicingModel (int micIndex, double distanceCm)
{
    if (micIndex == 0 && distanceCm < 15.25)
        return nullptr;

    auto model = std::make_unique<mic::Model> (micIndex == 1 ? mic::u67() : micIndex == 2 ? mic::c800g() : mic::hv87());
    model->distance = std::max (15.0, distanceCm) / 100.0;
    return model;
}

double closenessFor (double distanceCm)
{
    if (distanceCm >= 15.0)
        return 0.0;
    return std::clamp (std::log (15.0 / std::max (2.0, distanceCm)) / 2.0149030205422647, 0.0, 1.0);
}

std::vector<float> asHeard (const std::vector<float>& restored, const std::vector<float>& voiced,
                            const std::vector<float>& finished, const std::vector<float>& voicedFinished, bool mic, double finish)
{
    if (voicedFinished.empty())
        return restored;
    const auto& raw = mic ? voiced : restored;
    const auto& done = mic ? voicedFinished : finished;
    // Both weights are rounded once to float from the exact amount, so a finish given as a float
    // and one given as a double of the same value mix alike.
    const auto dry = (float) (1.0 - finish), wet = (float) finish;
    std::vector<float> out (raw.size());
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = raw[k] * dry + done[k] * wet;
    return out;
}

namespace
{
TakeSet build (const std::vector<float>& restored48, const std::vector<float>& impulse, double rate, std::size_t length,
               const std::function<bool (float)>& progress, const mic::Model* model, double closeness)
{
    const ScopedFlushDenormals flush;
    auto voiced = convolve (restored48, impulse);
    if (model != nullptr && voiced.size() >= 4096)
        voiced = mic::process (voiced, *model);
    if (closeness > 0.0 && ! voiced.empty())
        voiced = applyCloseFir (voiced, closeFir (closeness));
    throwIfStopped();

    const auto finished = finishTake (
        restored48, [&] (float p) { return progress (0.45f * p); }, true);
    if (finished.empty())
        return {};
    // The exciter's low-weighted harmonics would double what a modelled amplifier already adds.
    const auto voicedFinished = finishTake (
        voiced, [&] (float p) { return progress (0.45f + 0.45f * p); }, model == nullptr);
    if (voicedFinished.empty())
        return {};

    auto atRate = [&] (const std::vector<float>& x)
    {
        auto y = resample (x, 48000.0, rate);
        y.resize (length, 0.0f);
        return y;
    };

    // The four resamplings are independent: two at a time.
    const std::vector<float>* sources[] = { &restored48, &voiced, &finished, &voicedFinished };
    TakeSet set;
    std::vector<float>* targets[] = { &set.restored, &set.voiced, &set.finished, &set.voicedFinished };
    orderedParallel (
        4, 2, [] (size_t) { return true; }, [&] (size_t i) { return atRate (*sources[i]); },
        [&] (size_t i, std::vector<float>&& y) { *targets[i] = std::move (y); });
    progress (1.0f);
    return set;
}
} // namespace

TakeSet buildTakeSet (const std::vector<float>& restored48, const std::vector<float>& impulse, double rate, std::size_t length,
                      const std::function<bool (float)>& progress, const mic::Model* model, double closeness)
{
    return emptyWhenStopped ([&] { return build (restored48, impulse, rate, length, progress, model, closeness); });
}
} // namespace hv
