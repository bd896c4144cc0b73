#include "voicing/Hv87Response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <stdexcept>

namespace
{
struct Table
{
    int rate;
    size_t taps;
    double tap0;
};

double magnitudeDb (const std::vector<float>& h, double freq, double rate)
{
    std::complex<double> sum;
    for (size_t k = 0; k < h.size(); ++k)
        sum += (double) h[k] * std::polar (1.0, -2.0 * M_PI * freq * (double) k / rate);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

class Hv87Table : public ::testing::TestWithParam<Table>
{
};

TEST_P (Hv87Table, MatchesTheMeasuredMicrophone)
{
    const auto t = GetParam();
    const auto h = hv::mic::hv87Taps (t.rate);
    ASSERT_EQ (h.size(), t.taps);

    EXPECT_NEAR (h[0], t.tap0, 0.002);
    EXPECT_NEAR (std::accumulate (h.begin(), h.end(), 0.0), 1.1316, 0.002);
    EXPECT_EQ (h.back(), 0.0f);

    for (size_t k = 1; k < h.size(); ++k)
        ASSERT_LE (std::abs (h[k]), std::abs (h[0])) << "minimum phase puts the largest tap first, tap " << k;

    double total = 0.0, head = 0.0;
    for (size_t k = 0; k < h.size(); ++k)
    {
        total += (double) h[k] * h[k];
        if (k < 13)
            head += (double) h[k] * h[k];
    }
    EXPECT_GE (head / total, 0.99);

    const std::pair<double, double> points[] = { { 50, 1.07 },    { 100, 0.17 },    { 200, -0.11 },  { 1000, -0.38 },
                                                 { 3000, 2.12 },  { 5000, 1.88 },   { 8000, 1.12 },  { 10000, 4.60 },
                                                 { 12000, 4.00 }, { 16000, -1.30 }, { 20000, -1.30 } };
    for (const auto& [freq, db] : points)
        EXPECT_NEAR (magnitudeDb (h, freq, t.rate), db, 0.3) << freq << " Hz";
}

INSTANTIATE_TEST_SUITE_P (AllRates, Hv87Table,
                          ::testing::Values (Table { 44100, 4096, 1.1199 }, Table { 48000, 4096, 1.0962 },
                                             Table { 88200, 8192, 0.9820 }, Table { 96000, 8192, 0.9716 }),
                          [] (const auto& p) { return std::to_string (p.param.rate); });

TEST (Hv87, TableChoiceByHostRate)
{
    const std::pair<double, int> cases[] = { { 22050, 44100 }, { 44100, 44100 }, { 45999, 44100 },
                                             { 46000, 48000 }, { 67999, 48000 }, { 68000, 88200 },
                                             { 91999, 88200 }, { 92000, 96000 }, { 192000, 96000 } };
    for (const auto& [rate, table] : cases)
        EXPECT_EQ (hv::mic::hv87TableRateFor (rate), table) << rate;
}

TEST (Hv87, UnknownTableRateIsRefused) { EXPECT_THROW (hv::mic::hv87Taps (22050), std::invalid_argument); }
