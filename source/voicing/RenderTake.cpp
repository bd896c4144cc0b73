#include "RenderTake.h"

#include "Hv87Response.h"
#include "signal/Cancel.h"

#include <utility>

namespace hv
{
TakeSet voiceTake (const std::vector<float>& restored48, double rate, std::size_t length, const Voicing& voicing,
                   const std::function<bool (float)>& progress)
{
    const auto model = voicingModel (voicing.micIndex, voicing.distanceCm);
    return buildTakeSet (restored48, mic::hv87Taps (48000), rate, length, progress, model.get(),
                         closenessFor (voicing.distanceCm));
}

TakeSet renderTake (Restorer& restorer, std::vector<float> input, double rate, const std::function<Voicing()>& voicing,
                    const std::function<bool (float)>& progress, const PipelineStages& stages)
{
    return emptyWhenStopped (
        [&]() -> TakeSet
        {
            const auto length = input.size();
            const auto r48 = restoreTake48 (
                restorer, input, rate, [&] (float p) { return progress (0.7f * p); }, {}, stages);
            if (r48.empty())
                return {};
            std::vector<float>().swap (input);

            return voiceTake (r48, rate, length, voicing(), [&] (float p) { return progress (0.7f + 0.3f * p); });
        });
}
} // namespace hv
