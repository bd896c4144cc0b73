#pragma once

#include <vector>

namespace hv::fin
{
/** What lufs reads when no block passes the absolute gate: a floor, not a measurement. */
constexpr double loudnessFloor = -70.0;

/** Integrated loudness of a mono 48 kHz signal in LUFS after ITU-R BS.1770-4: K-weighting,
    400 ms blocks every 100 ms, the absolute gate at -70 LUFS and the relative gate 10 LU below
    the absolutely gated level. Signals shorter than one block are measured ungated; silence of
    at least one block reads -70, shorter silence (and an empty signal) -200.691. */
double lufs (const std::vector<double>& x);
} // namespace hv::fin
