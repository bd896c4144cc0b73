#pragma once

namespace hv
{
/** One second-order section, normalised so that a0 = 1:
    y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. */
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

/** A section run in direct form I. Its state is the last two inputs and outputs themselves, so a
    chain of sections computes exactly what one loop over the difference equations would. */
class DirectForm1
{
public:
    explicit DirectForm1 (const Biquad& coefficients) noexcept : c (coefficients) {}

    double process (double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    Biquad c;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};
} // namespace hv
