#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace hv
{
/** The square root of a periodic Hann window of the given size: used for analysis and again for
    synthesis, its square sums to a constant at 75 % overlap, so overlap-add divided by the summed
    squared window gives the signal back. */
inline std::vector<double> sqrtHann (std::size_t size)
{
    std::vector<double> w (size);
    for (std::size_t q = 0; q < size; ++q)
        w[q] = std::sqrt (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) q / (double) size));
    return w;
}

/** A window's own autocorrelation at lags 0 ... longestLag, normalised to 1 at lag 0. A windowed
    frame's autocorrelation falls with the lag by this much even for a perfectly periodic signal,
    so a pitch reading divides it out. */
inline std::vector<double> windowAutocorrelation (const std::vector<double>& window, std::size_t longestLag)
{
    std::vector<double> r (longestLag + 1, 0.0);
    for (std::size_t lag = 0; lag <= longestLag && lag < window.size(); ++lag)
        for (std::size_t q = 0; q + lag < window.size(); ++q)
            r[lag] += window[q] * window[q + lag];
    for (std::size_t lag = r.size(); lag-- > 0;)
        r[lag] = r[0] > 0.0 ? r[lag] / r[0] : 0.0;
    return r;
}
} // namespace hv
