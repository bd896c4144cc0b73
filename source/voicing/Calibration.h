#pragma once

#include <array>

namespace hv::cal
{
/** Per-bin sensitivity of the finish chain's resonance suppressor (2048-point bins at 48 kHz):
    low where a voice's formants live (so they are not mistaken for resonances), high around
    4-6 kHz and at the top, where narrow room and phone resonances bite. */
extern const std::array<double, 1025> resSens;

/** Per-bin fixed tonal correction in dB that the finish chain's tonal balance adds. */
extern const std::array<double, 1025> toneStaticDb;
} // namespace hv::cal
