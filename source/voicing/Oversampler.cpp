#include "Oversampler.h"

#include <cmath>

namespace hv::mic
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** Modified Bessel function of the first kind, order zero, by the first 40 terms of its power
    series: ample for the Kaiser window's arguments up to beta = 8. */
double besselI0 (double x)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

Oversampler make()
{
    constexpr double beta = 8.0;
    const double i0Beta = besselI0 (beta);
    const int half = Oversampler::delay;

    Oversampler o;
    for (int n = 0; n < Oversampler::length; ++n)
    {
        const int m = n - half;
        const double sinc = m == 0 ? 0.25 : std::sin (pi * m / 4.0) / (pi * m);
        const double r = (double) m / half;
        const double window = besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        o.taps[(std::size_t) n] = sinc * window;
    }
    return o;
}
} // namespace

const Oversampler& oversampler()
{
    static const Oversampler o = make();
    return o;
}
} // namespace hv::mic
