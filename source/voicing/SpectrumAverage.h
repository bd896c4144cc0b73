#pragma once

#include <cstdint>
#include <vector>

namespace hv::fin
{
/** Long-term average spectrum as a plain power sum: for every non-zero mask[i], the
    periodic-Hann-windowed 2048-sample block i of x (blocks do not overlap) adds |X[k]|^2 to bin k,
    k = 0 ... 1024. Not divided by the block count. A selected block that runs past the end of x
    is read with zeros there. */
std::vector<double> ltas (const std::vector<double>& x, const std::vector<char>& mask);
/** The same of a float signal, read exactly as its double conversion. */
std::vector<double> ltas (const std::vector<float>& x, const std::vector<char>& mask);

/** Fractional-octave smoothing of frame-major power spectra (frames * 1025 values): bin k
    becomes the plain mean of bins k - h ... k + h, clipped at 0 and 1024, with
    h = max (1, round_half_even (k * b / 2)) and b = 2^(octaves / 2) - 2^(-octaves / 2), the
    bandwidth of an `octaves`-wide band relative to its centre. Throws std::invalid_argument when
    power does not hold frames * 1025 values. */
std::vector<double> logSmooth (const std::vector<double>& power, std::int64_t frames, double octaves);
} // namespace hv::fin
