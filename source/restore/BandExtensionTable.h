#pragma once

// Written by tools/bandext/fit_envelope.py from the full-band read speech and sung notes of the
// restoration model's training voices (tools/model/data_manifest.md); do not edit by hand.

namespace hv::bandext
{
constexpr int featureBands = 8;
constexpr int targetBands = 6;
constexpr int columns = 10;

/** Row j predicts the mean power per bin of the j-th third-octave band above the edge, in dB
    relative to the band just below the edge, as the sum of the row's weights times: 1; the levels
    of feature bands 1 to 7 relative to band 0; log2 (edge / 4 kHz); the frame's 152 Hz - 3 kHz
    level in dB relative to the take's 95th percentile (at most 0, and frames more than
    35 dB down were not seen in the fit). */
constexpr double weights[targetBands][columns] = {
    { -6.501287, 0.105830, 0.023597, -0.087715, 0.089939, 0.048734, 0.018192, 0.119158, -3.704327, -0.152376 },
    { -11.366681, 0.124401, -0.041492, -0.057093, 0.086358, 0.066438, 0.107918, 0.113612, -1.090964, -0.202681 },
    { -16.359341, 0.007738, -0.007468, -0.032037, 0.097207, 0.146561, 0.076575, 0.135785, 0.196649, -0.270656 },
    { -20.609470, 0.009633, -0.015411, 0.038009, 0.149944, 0.125846, 0.095154, 0.131186, -0.780624, -0.376241 },
    { -23.783514, -0.071960, 0.120197, 0.098550, 0.141739, 0.092131, 0.070773, 0.182597, -3.614016, -0.449364 },
    { -29.488023, 0.079932, 0.205172, 0.091740, 0.092061, 0.076369, 0.037480, 0.281134, -5.334690, -0.567296 }
};
} // namespace hv::bandext
