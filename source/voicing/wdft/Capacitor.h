#pragma once

#include "BaseWDF.h"

namespace wdft
{
/** A capacitor discretised with the bilinear transform: port resistance 1 / (2 fs C), and the
    reflected wave is the incident wave of the previous sample (a one-sample delay). */
template <typename T>
class CapacitorT final : public BaseWDF
{
public:
    CapacitorT (T capacitance, T sampleRate) noexcept : C (capacitance), fs (sampleRate) { calcImpedance(); }

    void calcImpedance() override
    {
        wdf.G = (T) 2 * fs * C;
        wdf.R = (T) 1 / wdf.G;
    }

    /** New rate: the port resistance changes, the tree above adapts, and the memory clears. */
    void prepare (T sampleRate)
    {
        fs = sampleRate;
        propagateImpedanceChange();
        z = (T) 0;
    }

    inline void incident (T x) noexcept
    {
        wdf.a = x;
        z = x;
    }

    inline T reflected() noexcept
    {
        wdf.b = z;
        return wdf.b;
    }

    /** Voltage across the capacitor after the last incident wave. */
    T voltage() const noexcept { return (wdf.a + wdf.b) / (T) 2; }

    PortState<T> wdf;

private:
    T C;
    T fs;
    T z = (T) 0;
};
} // namespace wdft
