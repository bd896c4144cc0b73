#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace hv
{
/** Median of values: the middle one, or the mean of the two middle ones for an even count; NaN
    when there are none. */
inline double median (std::vector<double> values)
{
    const std::size_t count = values.size();
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();

    std::sort (values.begin(), values.end());
    if (count % 2 == 1)
        return values[count / 2];
    return 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

/** The p-quantile (0 ... 1) of values with linear interpolation between neighbouring order
    statistics at position p (count - 1) (numpy's default); NaN when there are no values. */
inline double interpolatedPercentile (std::vector<double> values, double p)
{
    const std::size_t count = values.size();
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();

    // Only the two order statistics around the position are needed, not the whole order.
    const double position = p * (double) (count - 1);
    const auto i = (std::size_t) position;
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) i, values.end());
    const double lower = values[i];
    const double upper = i + 1 < count ? *std::min_element (values.begin() + (std::ptrdiff_t) i + 1, values.end()) : lower;
    return lower + (upper - lower) * (position - (double) i);
}

/** The order statistic at index floor (p (count - 1)), without interpolation; NaN when there are
    no values. */
inline double lowerPercentile (std::vector<double> values, double p)
{
    const std::size_t count = values.size();
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();

    const auto i = (std::size_t) std::floor (p * (double) (count - 1));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) i, values.end());
    return values[i];
}
} // namespace hv
