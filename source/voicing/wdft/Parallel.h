#pragma once

#include "BaseWDF.h"

namespace wdft
{
/** Three-port parallel adaptor with its upward port adapted: port 1 and port 2 see the same
    voltage; the upward port resistance is that of the two children in parallel. */
template <typename T, typename Port1, typename Port2>
class WDFParallelT final : public BaseWDF
{
public:
    WDFParallelT (Port1& p1, Port2& p2) noexcept : port1 (p1), port2 (p2)
    {
        port1.connectToParent (this);
        port2.connectToParent (this);
        calcImpedance();
    }

    void calcImpedance() override
    {
        wdf.G = port1.wdf.G + port2.wdf.G;
        wdf.R = (T) 1 / wdf.G;
        sourceShare = port1.wdf.G / wdf.G;
    }

    inline T reflected() noexcept
    {
        const auto b1 = port1.reflected();
        const auto b2 = port2.reflected();
        bDiff = b2 - b1;
        wdf.b = b2 - sourceShare * bDiff;
        return wdf.b;
    }

    inline void incident (T x) noexcept
    {
        const auto t = wdf.b - port2.wdf.b + x;
        port1.incident (t + bDiff);
        port2.incident (t);
        wdf.a = x;
    }

    PortState<T> wdf;
    T sourceShare = (T) 0;

private:
    Port1& port1;
    Port2& port2;
    T bDiff = (T) 0;
};
} // namespace wdft
