#pragma once

#include <array>

namespace hv::mic
{
/** The rate-change filter between the 48 kHz working rate and the 192 kHz rate of the
    amplifier and transformer models: a 129-tap Kaiser-windowed (beta 8) sinc lowpass with its
    cutoff at one eighth of the oversampled rate, the working rate's Nyquist frequency. Linear
    phase with a delay of 64 oversampled samples; the DC gain is 1, so interpolation multiplies
    by 4 to make up for the zero-stuffing. */
struct Oversampler
{
    static constexpr int length = 129;
    static constexpr int factor = 4;
    static constexpr int delay = 64;

    std::array<double, length> taps;
};

/** The one table of the process, made on first use. */
const Oversampler& oversampler();
} // namespace hv::mic
