#include "PauseGate.h"

#include "ConditioningFilter.h"

#include "signal/Cancel.h"
#include "signal/Frames.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace hv
{
std::vector<float> pauseGate (const std::vector<float>& z, const std::vector<float>& y)
{
    constexpr size_t size = 4096, step = 1024, half = size / 2, bins = half + 1;
    const size_t n = z.size();
    if (n < size)
        return z;

    static const auto h = sqrtHann (size);
    double S = 0.0;
    for (double v : h)
        S += v;

    // Low-band weight: 1 from 40 Hz up to 130 Hz, 0 from 230 Hz, a raised cosine on a log axis
    // between. DC and the sub-audio bins get none: the reference's DC offset, switched in and out
    // by the gate, would thump at every phrase onset.
    static const auto lowBand = []
    {
        std::vector<double> c (bins);
        for (size_t k = 0; k < bins; ++k)
        {
            const double f = std::max (1.0, (double) k * 11.71875);
            const double x = std::log (f / 130.0) / 0.5705448584676129;
            c[k] = f < 40.0 ? 0.0 : x <= 0.0 ? 1.0 : (1.0 + std::cos (M_PI * std::min (1.0, x))) / 2.0;
        }
        c[bins - 1] = 0.0;
        return c;
    }();

    // How much of the take's low band the model pass may have taken away without meaning to: the
    // conditioning high-pass, there and back, cuts |H|^2 (6 dB at 60 Hz, 1 dB at 100 Hz). The band
    // handed back is never louder than the restored take's own times that, so the take's body
    // comes back but rumble and noise the model removed stay out (at 0 dB SNR handing the noisy
    // band back whole cost 4.5 dB of signal-to-distortion).
    static const auto undoCut = []
    {
        std::vector<double> u (bins);
        for (size_t k = 0; k < bins; ++k)
        {
            const auto hp = conditioning::response ((double) k, (double) size);
            u[k] = std::min (10.0, 1.0 / std::max (std::norm (hp), 1e-12));
        }
        return u;
    }();

    const Frames framing (h, (long long) step);
    const auto frames = (size_t) framing.count (n);
    std::vector<std::complex<double>> buf (size);

    auto spectrum = [&] (const std::vector<float>& x, size_t t, std::vector<std::complex<double>>& out)
    { framing.analyse (x, (long long) std::min (n, x.size()), (long long) t, out); };

    // Voice-band level (about 152 Hz to 2 kHz) of the restored take, frame by frame.
    std::vector<double> level (frames);
    for (size_t t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        spectrum (z, t, buf);
        double sum = 0.0;
        for (size_t k = 13; k <= 170; ++k)
            sum += std::norm (buf[k]);
        level[t] = 10.0 * std::log10 (sum / (S * S) + 1e-20);
    }

    // Opens at once, closes with a 60 ms time constant; 18 dB down when closed.
    const double ref = interpolatedPercentile (level, 0.95) - 45.0;
    std::vector<double> gain (frames);
    double state = 0.0;
    for (size_t t = 0; t < frames; ++t)
    {
        const double a = std::clamp ((level[t] - ref) / 15.0, 0.0, 1.0);
        state = t == 0 || a > state ? a : 0.7007840105925328 * state + 0.2992159894074672 * a;
        gain[t] = std::pow (10.0, (1.0 - state) * -18.0 / 20.0);
    }

    std::vector<float> u (n);
    OverlapAdd synthesis (h, (long long) step, u.data(), (long long) n);
    std::vector<std::complex<double>> yt (size);
    for (size_t t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        spectrum (z, t, buf);
        spectrum (y, t, yt);
        for (size_t k = 0; k < bins; ++k)
        {
            if (lowBand[k] <= 0.0)
                continue;
            const double ceiling = undoCut[k] * std::abs (buf[k]), own = std::abs (yt[k]);
            const auto back = own > ceiling ? yt[k] * (ceiling / own) : yt[k];
            buf[k] = (1.0 - lowBand[k]) * buf[k] + lowBand[k] * gain[t] * back;
        }
        framing.synthesise (buf, (long long) t, synthesis);
    }
    synthesis.finish();
    return u;
}
} // namespace hv
