#include "Stft.h"

#include "signal/Frames.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hv::fin
{
namespace
{
using Complex = std::complex<double>;

Window makeWindow()
{
    Window win;
    win.w = sqrtHann (frameLength);
    for (const double v : win.w)
        win.sum += v;
    return win;
}
} // namespace

const Window& window()
{
    static const Window win = makeWindow();
    return win;
}

Spec stft (const std::vector<double>& x)
{
    const auto& win = window();
    Spec spectrum;
    spectrum.frames = (std::int64_t) ((x.size() + hopLength - 1) / hopLength) + 1;

    // Filled by appending, so the (large) spectrum is written once rather than cleared first.
    spectrum.bins.reserve ((std::size_t) spectrum.frames * binCount);

    const Frames framing (win.w, hopLength);
    const auto sampleAt = Frames::within (x, (long long) x.size());
    std::vector<Complex> z (frameLength);
    std::vector<Complex> outA (binCount), outB (binCount);
    const double scale = 0.5 / win.sum;

    for (std::int64_t f = 0; f < spectrum.frames; f += 2)
    {
        const bool pair = f + 1 < spectrum.frames;
        framing.analysePair (f, pair, sampleAt, z);
        for (std::size_t k = 0; k < (std::size_t) binCount; ++k)
            Frames::split (z, k, scale, outA[k], outB[k]);
        spectrum.bins.insert (spectrum.bins.end(), outA.begin(), outA.end());
        if (pair)
            spectrum.bins.insert (spectrum.bins.end(), outB.begin(), outB.end());
    }
    return spectrum;
}

std::vector<double> istft (const Spec& spectrum, std::size_t n)
{
    if (spectrum.frames < 0 || spectrum.bins.size() != (std::size_t) spectrum.frames * binCount)
        throw std::invalid_argument ("istft: the spectrum does not hold frames * 1025 bins");

    const auto& win = window();
    const std::size_t frames = (std::size_t) spectrum.frames;
    const std::size_t reach = frames > 0 ? (frames - 1) * hopLength : 0;

    // Samples past the last frame's centre are left at 0. Each frame is added with the window's
    // sum as its gain: the analysis divided it out.
    std::vector<double> out (n, 0.0);
    const Frames framing (win.w, hopLength);
    OverlapAdd synthesis (win.w, hopLength, out.data(), (long long) std::min (n, reach), win.sum);
    std::vector<Complex> z (frameLength);
    for (std::size_t f = 0; f < frames; f += 2)
    {
        const Complex* a = spectrum.bins.data() + f * binCount;
        framing.synthesisePair (a, f + 1 < frames ? a + binCount : nullptr, (long long) f, z, synthesis);
    }
    synthesis.finish();
    return out;
}
} // namespace hv::fin
