#pragma once

#include "BaseWDF.h"
#include "Omega.h"

#include <cmath>

namespace wdft
{
/** Two identical antiparallel diodes (Shockley model, I = Is (exp(V / Vt) - 1) each way) as the
    root of a wave-digital tree, solved explicitly with the Wright omega function
    (Werner, Nangia, Smith and Abel, "Resolving wave digital filters with multiple/multiport
    nonlinearities", DAFx-15, and Paiva et al., "Emulation of operational amplifiers and diodes
    in audio distortion circuits", IEEE TCAS-II 59(10), 2012).
    Quality 1 is the single-refinement omega of OmegaProvider. */
template <typename T, typename Next, int quality = 1, typename OmegaProvider = Omega>
class DiodePairT final : public RootWDF
{
    static_assert (quality == 1, "only the single-refinement solution is implemented");

public:
    DiodePairT (Next& nextElement, T saturationCurrent, T thermalVoltage) noexcept
        : next (nextElement),
          Is (saturationCurrent),
          Vt (thermalVoltage)
    {
        next.connectToParent (this);
        calcImpedance();
    }

    void calcImpedance() override
    {
        rIs = next.wdf.R * Is;
        rIsOverVt = rIs / Vt;
        logRIsOverVt = std::log (rIsOverVt);
    }

    inline void incident (T x) noexcept { wdf.a = x; }

    inline T reflected() noexcept
    {
        const auto a = wdf.a;
        const T lambda = (T) ((a > (T) 0) - (a < (T) 0));
        wdf.b = a
                - (T) 2 * Vt * lambda
                      * (OmegaProvider::omega (logRIsOverVt + lambda * a / Vt)
                         - OmegaProvider::omega (logRIsOverVt - lambda * a / Vt));
        return wdf.b;
    }

    PortState<T> wdf;
    T rIs = (T) 0;
    T rIsOverVt = (T) 0;
    T logRIsOverVt = (T) 0;

private:
    Next& next;
    T Is;
    T Vt;
};
} // namespace wdft
