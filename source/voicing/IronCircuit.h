#pragma once

#include "wdft/Capacitor.h"
#include "wdft/DiodePair.h"
#include "wdft/Parallel.h"
#include "wdft/ResistiveVoltageSource.h"

namespace hv
{
/** The iron stage's clipper: a 4.7 kOhm-fed 680 pF capacitor clamped by two antiparallel
    silicon diodes (Is 2.52 nA, Vt 25.85 mV). Small signals see a 49.8 kHz low-pass, so only
    the diodes' soft knee is heard. Allocation-free; one instance per channel. */
class IronCircuit
{
public:
    IronCircuit() = default;
    IronCircuit (const IronCircuit&) = delete;
    IronCircuit& operator= (const IronCircuit&) = delete;

    /** New processing rate: recomputes every impedance up to the root and clears the memory. */
    void prepare (double sampleRate) { capacitor.prepare (sampleRate); }

    /** Drives the circuit with source voltage vs for one sample; returns the capacitor voltage. */
    inline double process (double vs) noexcept
    {
        source.setVoltage (vs);
        diodes.incident (adaptor.reflected());
        adaptor.incident (diodes.reflected());
        return capacitor.voltage();
    }

    wdft::ResistiveVoltageSourceT<double> source { 4700.0 };
    wdft::CapacitorT<double> capacitor { 6.8e-10, 48000.0 };
    wdft::WDFParallelT<double, wdft::ResistiveVoltageSourceT<double>, wdft::CapacitorT<double>> adaptor { source, capacitor };
    wdft::DiodePairT<double, decltype (adaptor), 1, wdft::Omega> diodes { adaptor, 2.52e-9, 0.02585 };
};
} // namespace hv
