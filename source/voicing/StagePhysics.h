#pragma once

#include "MicModel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hv::mic
{
/** The microphone's amplifier as a static circuit with a resistive load to the supply: a
    common-source field-effect transistor with the square-law (Shockley) drain current and an
    unbypassed source resistor, or a common-cathode triode with Koren's plate-current law, biased
    by a cathode resistor whose voltage is held at its rest value (bypassed). Solved for the output
    voltage by bisection, which converges on the one crossing of the load line with the device
    curve. */
struct StagePhysics
{
    /** Copies the amplifier's fields of the model and finds the rest point. Throws
        std::invalid_argument for an unknown kind. */
    explicit StagePhysics (const Model& model);

    /** Output (drain or plate) voltage for grid or gate voltage x. Inverting. */
    double raw (double x) const;

    std::int32_t kind;
    double idss, pinchOff, mu, ex, kg1, kp, kvb, supply, load, sourceResistance, feedback;
    double cathodeVoltage = 0.0; // triode bias across the cathode resistor; 0 for the transistor
    double restOutput = 0.0;     // raw (0)

private:
    double drainOutput (double x) const;
    double plateOutput (double x) const;
    double plateCurrent (double gridToCathode, double plateToCathode) const;
};

/** Entries of the transfer table: input voltages (j / 2048 - 1) * inputRange, j = 0 ... 4096. */
constexpr int transferTableSize = 4097;

/** The amplifier's transfer curve, made non-inverting and divided by its small-signal gain so
    that it passes through 0 at rest with unit slope: only the curvature (even and odd harmonics,
    asymmetric clipping) remains. With the model's `feedback` above 0 the stage sits in a loop of
    that loop gain and the closed-loop curve is tabulated instead. Throws std::invalid_argument
    for an unknown kind or a stage with no gain at rest (biased into cut-off or saturation). */
std::vector<double> transferTable (const Model& model);

/** One sample through the table: s is scaled by `drive` to volts, looked up with linear
    interpolation (inputs beyond +-inputRange hold the end values) and scaled back. */
inline double amplify (const double* table, double s, double drive, double inputRange) noexcept
{
    // A NaN passes std::clamp and would become an index: it is read as the table's rest point.
    const double raw = (s * drive / inputRange + 1.0) * 0.5 * 4096.0;
    const double z = raw == raw ? std::clamp (raw, 0.0, 4096.0) : 2048.0;
    const int i = std::min ((int) z, 4095);
    return (table[i] + (table[i + 1] - table[i]) * (z - i)) / drive;
}
} // namespace hv::mic
