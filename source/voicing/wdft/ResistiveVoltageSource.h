#pragma once

#include "BaseWDF.h"

namespace wdft
{
/** An ideal voltage source Vs in series with a resistor: an adapted leaf reflecting b = Vs. */
template <typename T>
class ResistiveVoltageSourceT final : public BaseWDF
{
public:
    explicit ResistiveVoltageSourceT (T seriesResistance) noexcept : resistance (seriesResistance) { calcImpedance(); }

    void calcImpedance() override
    {
        wdf.R = resistance;
        wdf.G = (T) 1 / wdf.R;
    }

    void setVoltage (T newVoltage) noexcept { voltage = newVoltage; }

    inline void incident (T x) noexcept { wdf.a = x; }

    inline T reflected() noexcept
    {
        wdf.b = voltage;
        return wdf.b;
    }

    PortState<T> wdf;

private:
    T resistance;
    T voltage = (T) 0;
};
} // namespace wdft
