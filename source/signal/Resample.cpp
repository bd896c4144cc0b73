#include "Resample.h"

#include "Cancel.h"

#include "ResampleKernel.h"
#include "ResampleReference.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace hv
{
namespace
{
// Beyond this many phases the table costs more memory than it saves time.
constexpr long long maxPhases = 8192;

// Whole-number rates up to this keep i * q well inside 64 bits for any take that fits in memory.
constexpr double maxWholeRate = 1.0e7;

bool isWholeRate (double rate) { return rate > 0.0 && rate <= maxWholeRate && std::floor (rate) == rate; }
} // namespace

std::vector<float> resample (const std::vector<float>& x, double fromRate, double toRate)
{
    if (std::fabs (fromRate - toRate) < 1e-6 || x.empty() || ! isWholeRate (fromRate) || ! isWholeRate (toRate))
        return resampleReference (x, fromRate, toRate);

    const double ratio = toRate / fromRate;
    const auto n = (long long) x.size();
    const auto m = std::llround ((double) n * ratio);

    // toRate / fromRate = p / q in lowest terms, so output i sits at input position
    // t = i * q / p, whose fractional part takes only the p values r / p.
    const auto from = (long long) fromRate;
    const auto to = (long long) toRate;
    const long long g = std::gcd (from, to);
    const long long p = to / g;
    const long long q = from / g;

    // A table is only worth building when each phase is reused.
    if (m <= 0 || p > maxPhases || p * 2 > m)
        return resampleReference (x, fromRate, toRate);

    const ResampleKernel kernel (ratio);
    const long long d = kernel.halfWidth;
    const long long taps = 2 * d;

    // Row r holds the taps for input j = k - d + 1 ... k + d of an output at t = k + r / p,
    // that is at distances u = r / p + d - 1 - column.
    std::vector<double> table ((std::size_t) (p * taps));
    for (long long r = 0; r < p; ++r)
    {
        const double frac = (double) r / (double) p;
        for (long long c = 0; c < taps; ++c)
            table[(std::size_t) (r * taps + c)] = kernel.tap (frac + (double) (d - 1 - c));
    }

    std::vector<float> y ((std::size_t) m);

    for (long long i = 0; i < m; ++i)
    {
        if (i % 65536 == 0)
            throwIfStopped();
        const long long position = i * q;
        const long long k = position / p;
        const long long r = position % p;

        const long long start = k - d + 1;
        const long long first = std::max (0LL, start);
        const long long last = std::min (k + d, n - 1);
        const double* row = table.data() + r * taps;

        double sum = 0.0;
        for (long long j = first; j <= last; ++j)
            sum += (double) x[(std::size_t) j] * row[j - start];

        y[(std::size_t) i] = (float) sum;
    }

    return y;
}
} // namespace hv
