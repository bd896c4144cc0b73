#include "Loudness.h"

#include "signal/Biquad.h"

#include <cmath>
#include <cstddef>

namespace hv::fin
{
namespace
{
constexpr std::size_t blockLength = 19200; // 400 ms
constexpr std::size_t hopLength = 4800;    // 100 ms
constexpr double floorEnergy = 1e-20;

// The standard's 48 kHz coefficients, not a redesign from the analogue prototype, so that
// readings match the published calibration to the last digit.
constexpr Biquad shelf { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
constexpr Biquad highPass { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };

/** Squares of the K-weighted signal. */
std::vector<double> weightedSquares (const std::vector<double>& x)
{
    std::vector<double> out (x.size());
    DirectForm1 first (shelf), second (highPass);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double z = second.process (first.process (x[i]));
        out[i] = z * z;
    }
    return out;
}

double loudnessOf (double meanSquare) { return -0.691 + 10.0 * std::log10 (meanSquare); }
} // namespace

double lufs (const std::vector<double>& x)
{
    const auto squares = weightedSquares (x);
    const std::size_t n = squares.size();

    if (n < blockLength)
    {
        double sum = 0.0;
        for (const double s : squares)
            sum += s;
        return loudnessOf ((n > 0 ? sum / (double) n : 0.0) + floorEnergy);
    }

    // Blocks overlap by three quarters: sum each 100 ms hop once and add four per block.
    const std::size_t count = (n - blockLength) / hopLength + 1;
    const std::size_t hops = count + blockLength / hopLength - 1;
    std::vector<double> hopSums (hops, 0.0);
    for (std::size_t h = 0; h < hops; ++h)
        for (std::size_t i = h * hopLength; i < (h + 1) * hopLength; ++i)
            hopSums[h] += squares[i];

    std::vector<double> energy (count);
    for (std::size_t b = 0; b < count; ++b)
        energy[b] = (hopSums[b] + hopSums[b + 1] + hopSums[b + 2] + hopSums[b + 3]) / (double) blockLength;

    std::vector<double> level (count);
    for (std::size_t b = 0; b < count; ++b)
        level[b] = loudnessOf (energy[b] + floorEnergy);

    double sum = 0.0;
    std::size_t kept = 0;
    for (std::size_t b = 0; b < count; ++b)
    {
        if (level[b] > -70.0)
        {
            sum += energy[b];
            ++kept;
        }
    }
    if (kept == 0)
        return -70.0;

    const double relativeGate = loudnessOf (sum / (double) kept) - 10.0;

    sum = 0.0;
    kept = 0;
    for (std::size_t b = 0; b < count; ++b)
    {
        if (level[b] > -70.0 && level[b] > relativeGate)
        {
            sum += energy[b];
            ++kept;
        }
    }
    return loudnessOf (sum / (double) kept);
}
} // namespace hv::fin
