#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace wdft
{
/** Fast approximations of log, exp and the Wright omega function, after D'Angelo, Gabrielli and
    Turchet, "Fast approximation of the Lambert W function for virtual analog modelling"
    (DAFx-19): cubic polynomials on the mantissa and the exponent bits of IEEE-754 doubles, and
    one Newton-like refinement of a piecewise guess for omega. */
struct Omega
{
    /** log2 from the exponent and a cubic in the mantissa m in [1, 2). */
    static inline double log2Approx (double x) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        const auto e = (double) ((std::int64_t) ((bits >> 52) & 0x7ff) - 1023);
        bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
        double m;
        std::memcpy (&m, &bits, sizeof m);
        return e + ((0.1640425613334452 * m - 1.098865286222744) * m + 3.148297929334117) * m - 2.213475204444817;
    }

    static inline double logApprox (double x) noexcept { return 0.693147180559945 * log2Approx (x); }

    /** 2^t split into 2^floor(t), written straight into the exponent bits, and a cubic in the fraction. */
    static inline double exp2Approx (double t) noexcept
    {
        t = std::max (-126.0, t);
        const auto i = std::floor (t);
        const auto f = t - i;
        const auto bits = (std::uint64_t) ((std::int64_t) i + 1023) << 52;
        double p;
        std::memcpy (&p, &bits, sizeof p);
        return p * (((0.07944154167983575 * f + 0.2274112777602189) * f + 0.6931471805599453) * f + 1.0);
    }

    static inline double expApprox (double x) noexcept { return exp2Approx (x * 1.442695040888963); }

    /** Wright omega, the solution w of w + ln w = x. */
    static inline double omega (double x) noexcept
    {
        double y;
        if (x < -3.341459552768620)
            y = 0.0;
        else if (x < 8.0)
            y = 6.313183464296682e-1 + x * (3.631952663804445e-1 + x * (4.775931364975583e-2 + x * -1.314293149877800e-3));
        else
            y = x - logApprox (x);

        return y - (y - expApprox (x - y)) / (y + 1.0);
    }
};
} // namespace wdft
