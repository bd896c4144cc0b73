#pragma once

#include "signal/Biquad.h"

#include <array>
#include <cstdint>

namespace hv::mic
{
/** One second-order section of a model's correction. */
using Section = Biquad;

/** Everything that describes one microphone model for the offline rendering: the amplifier
    (a field-effect transistor or a triode stage), the output transformer (Jiles–Atherton core),
    the linear correction against the HV-87 response, and the distance shelf.
    Volts, amperes, ohms, metres and hertz throughout. */
struct Model
{
    std::int32_t kind;         // 0 field-effect transistor stage, 1 triode stage
    double idss;               // transistor saturation current [A]
    double pinchOff;           // transistor pinch-off voltage [V]
    double mu;                 // triode amplification factor
    double ex;                 // triode current exponent
    double kg1;                // triode current scale
    double kp;                 // triode knee parameter
    double kvb;                // triode knee voltage parameter [V^2]
    double supply;             // [V]
    double load;               // drain or plate load [Ohm]
    double sourceResistance;   // source or cathode resistance [Ohm]
    double feedback;           // loop gain of the fed-back amplifier; 0 = open loop
    double inputRange;         // half-width of the transfer table's input [V]
    double drive;              // amplifier input volts per unit of normalised signal; <= 0 bypasses the amplifier
    double coreScale;          // weight of the core magnetisation against the field
    double coupling;           // inter-domain coupling alpha
    double reversibility;      // reversible fraction c
    double pinning;            // pinning k
    double cornerHz;           // small-signal low-frequency corner of the transformer [Hz]
    double fieldScale;         // transformer field per unit of signal
    bool transformer;          // run the transformer stage
    std::int32_t sectionCount; // correction sections in use, 0 to 16
    std::array<Section, 16> sections;
    double referenceDistance; // singing distance at which the distance shelf is flat [m]
    double distance;          // singing distance [m]
    double proximityFactor;   // scales the speed of sound in the distance shelf
};

/** The HV-87, a U87-type condenser: a transistor stage ahead of a transformer with a 6 Hz
    corner. Sung at the reference distance; the take-set builder sets `distance`. */
inline Model hv87()
{
    Model m {};
    m.kind = 0;
    m.idss = 0.004;
    m.pinchOff = -2.5;
    m.mu = 34.0;
    m.ex = 1.35;
    m.kg1 = 3000.0;
    m.kp = 350.0;
    m.kvb = 1300.0;
    m.supply = 24.0;
    m.load = 22000.0;
    m.sourceResistance = 3200.0;
    m.feedback = 0.0;
    m.inputRange = 3.0;
    m.drive = 0.3782667530647261;
    m.coreScale = 2000.0;
    m.coupling = 0.5;
    m.reversibility = 0.3;
    m.pinning = 0.6;
    m.cornerHz = 6.0;
    m.fieldScale = 8956.005710014195;
    m.transformer = true;
    m.sectionCount = 0;
    m.referenceDistance = 0.15;
    m.distance = 0.15;
    m.proximityFactor = 0.5;
    return m;
}

/** A U67-type valve condenser: a triode stage with feedback ahead of the transformer, and nine
    correction sections against the HV-87 (a little darker around 8 kHz, a touch of air at 14.6 kHz). */
Model u67();

/** A C800G-type valve condenser: an open-loop triode stage ahead of the transformer, and seven
    correction sections against the HV-87 (flat to 4 kHz, a broad presence rise to +5 dB near 11 kHz). */
Model c800g();
} // namespace hv::mic
