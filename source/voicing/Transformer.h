#pragma once

#include "MicModel.h"

#include <cstddef>

namespace hv::mic
{
/** The microphone's output transformer at 192 kHz: the magnetising field P of the core follows
    the signal through a first-order lowpass at the model's `cornerHz`, the core's magnetisation M
    follows P by the Jiles–Atherton model of hysteresis (anhysteretic Langevin curve, pinning,
    reversible fraction, inter-domain coupling), and the output is the signal minus the
    magnetising current, a first-order high-pass at small levels. Loud bass drives the core
    towards saturation: its permeability falls, the bass gains hysteresis distortion and, from a
    few tens of hertz up, loses level. Integrated with one classical fourth-order Runge–Kutta step
    per sample. State starts at zero; one instance per rendering. */
class Transformer
{
public:
    explicit Transformer (const Model& model);

    /** Runs samples (in time order, continuing the state) through the transformer in place. */
    void process (double* samples, std::size_t count) noexcept;

    double field() const noexcept { return p; }
    double magnetisation() const noexcept { return m; }

private:
    struct Rate
    {
        double dp, dm;
    };

    Rate rate (double field, double magnetisation, double applied) const noexcept;

    double coreScale, coupling, reversibility, pinning, fieldScale;
    double k; // restoring rate: 2 pi cornerHz (1 + coreScale chi0)
    double p = 0.0, m = 0.0, previous = 0.0;
};
} // namespace hv::mic
