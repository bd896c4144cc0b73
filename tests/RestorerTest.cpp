#include "restore/Restorer.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace
{
std::string modelPath (const char* name) { return std::string (HALVANE_TEST_MODELS) + "/" + name; }

std::vector<double> randomChunk (size_t n, unsigned seed) { return fixtures::uniformNoise<double> (n, seed); }

std::vector<float> toneTake (size_t n)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / 48000.0);
    return x;
}

std::string failureText (const std::string& path)
{
    try
    {
        hv::Restorer r (path);
        std::vector<double> chunk (8192, 0.1);
        r.runModel (chunk);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}
} // namespace

TEST (Restorer, IntraOpThreadRule)
{
    const std::pair<int, int> cases[] = { { 1, 2 }, { 2, 2 }, { 3, 2 }, { 4, 2 }, { 6, 4 }, { 9, 7 }, { 10, 8 }, { 64, 8 } };
    for (const auto& [cores, threads] : cases)
        EXPECT_EQ (hv::Restorer::intraOpThreads (cores), threads) << cores;
    EXPECT_GE (hv::physicalCoreCount(), 1);
}

class ModelRun : public ::testing::TestWithParam<std::tuple<const char*, double, size_t>>
{
};

// The whole model path, exactly: framing, the tensor layout both ways, resynthesis of every
// sample, the last partial hop and chunks shorter than one hop included.
TEST_P (ModelRun, ResynthesisCoversEverySample)
{
    const auto [model, gain, n] = GetParam();
    hv::Restorer r (modelPath (model));
    const auto chunk = randomChunk (n, 7);
    const auto out = r.runModel (chunk);
    ASSERT_EQ (out.size(), n);

    // In the last partial hop only the last frame's falling edge covers a sample, so the
    // tensor's single-precision rounding is divided by that small window value there.
    const size_t lastHop = n / 2048 * 2048;
    for (size_t i = 0; i < n; ++i)
    {
        const double q = (double) (i + 2048 - lastHop);
        const double edge = i < lastHop ? 1.0 : 0.5 - 0.5 * std::cos (2.0 * M_PI * q / 4096.0);
        ASSERT_NEAR (out[i], gain * chunk[i], 2e-6 / edge) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Models, ModelRun,
                          ::testing::Values (std::make_tuple ("identity.onnx", 1.0, (size_t) 10000),
                                             std::make_tuple ("identity.onnx", 1.0, (size_t) 8192),
                                             std::make_tuple ("identity.onnx", 1.0, (size_t) 2047),
                                             std::make_tuple ("identity.onnx", 1.0, (size_t) 300),
                                             std::make_tuple ("identity.onnx", 1.0, (size_t) 2049),
                                             std::make_tuple ("half.onnx", 0.5, (size_t) 30000)));

TEST (Restorer, TimingWithIdenticalSignalsGivesTheInputBack)
{
    for (size_t n : { (size_t) 5000, (size_t) 48000 })
    {
        auto x = randomChunk (n, 3);
        for (size_t i = 0; i < n; ++i)
            x[i] *= 0.5 + 0.5 * std::sin ((double) i * 0.001); // some movement for the floors
        const auto y = hv::Restorer::timing (x, x, 0.85);
        ASSERT_EQ (y.size(), n);
        double err = 0.0;
        for (size_t i = 0; i < n; ++i)
            err = std::max (err, std::abs (y[i] - x[i]));
        EXPECT_LT (err, 1e-4) << n;
    }
}

TEST (Restorer, TimingTakesMostOfItsMagnitudeFromTheModel)
{
    const auto x = randomChunk (48000, 5);
    std::vector<double> half (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        half[i] = 0.5 * x[i];
    const auto y = hv::Restorer::timing (x, half, 0.85);

    double ex = 0.0, ey = 0.0;
    for (size_t i = 4096; i < x.size() - 4096; ++i)
    {
        ex += x[i] * x[i];
        ey += y[i] * y[i];
    }
    EXPECT_NEAR (10.0 * std::log10 (ey / ex), 0.85 * 20.0 * std::log10 (0.5), 0.05);
}

TEST (Restorer, IdentityModelPassRestoresATakeAndReportsProgress)
{
    hv::Restorer r (modelPath ("identity.onnx"));
    const auto take = toneTake (2000000);
    std::vector<float> reports;
    const auto out = r.restoreChunks (take,
                                      [&] (float p)
                                      {
                                          reports.push_back (p);
                                          return true;
                                      });
    ASSERT_EQ (out.size(), take.size());
    ASSERT_EQ (reports.size(), 3u);
    EXPECT_FLOAT_EQ (reports[0], 0.05f);
    EXPECT_FLOAT_EQ (reports[1], 1.0f * 0.85f / 3.0f + 0.05f);
    EXPECT_FLOAT_EQ (reports[2], 2.0f * 0.85f / 3.0f + 0.05f);

    // Each chunk is high-passed from its own start (and back from its own end), and the resynthesis leaves the last partial
    // frame of each chunk silent (1536 samples of a 20-s chunk, inside its fade-out at under
    // 1.6 % weight): away from the take's ends the pass gives the high-passed take back.
    const auto reference = fixtures::zeroPhaseHighPassed (take);
    double err = 0.0;
    for (size_t i = 10000; i < take.size() - 4096; ++i)
        err = std::max (err, (double) std::abs (out[i] - reference[i]));
    EXPECT_LT (err, 0.02 * 0.3);
}

TEST (Restorer, StoppingAtASecondReportRunsNoMoreChunks)
{
    hv::Restorer r (modelPath ("identity.onnx"));
    int calls = 0;
    const auto out = r.restoreChunks (toneTake (2000000), [&] (float) { return ++calls < 2; });
    EXPECT_TRUE (out.empty());
    EXPECT_EQ (calls, 2);
}

TEST (Restorer, SilentChunksAreNotSentToTheModelAndStaySilent)
{
    hv::Restorer r (modelPath ("half.onnx"));
    std::vector<float> take (1152001, 0.0f);
    // Sound only in the first chunk's first 18 s; the second chunk [864000, 1152001) is silent.
    const auto tone = toneTake (800000);
    std::copy (tone.begin(), tone.end(), take.begin());
    const auto out = r.restoreChunks (take, [] (float) { return true; });
    ASSERT_EQ (out.size(), take.size());
    for (size_t i = 960000; i < take.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_GT (std::abs (out[400000]), 0.0f);

    const std::vector<float> silence (50000, 0.0f);
    EXPECT_EQ (r.restoreChunks (silence, [] (float) { return true; }), silence);
}

TEST (Restorer, EmptyProgressCallableIsAnError)
{
    hv::Restorer r (modelPath ("identity.onnx"));
    EXPECT_THROW (r.restoreChunks (toneTake (1000), {}), std::bad_function_call);
}

TEST (Restorer, BadModelFilesFailWithReadableText)
{
    const auto corrupt = std::string (HALVANE_TEST_MODELS) + "/corrupt.onnx";
    {
        std::ofstream f (corrupt, std::ios::binary);
        f << "this is not a model\x01\x02\x03";
    }

    const struct
    {
        std::string path;
        const char* mentions;
    } cases[] = {
        { modelPath ("missing.onnx"), "doesn't exist" },
        { corrupt, "Protobuf parsing failed" },
        { modelPath ("wrong_names.onnx"), "stft" },
        // A model whose output the runner would read past: refused, naming the model file.
        { modelPath ("few_bins.onnx"), "few_bins.onnx returned \"out\" of shape [1, 1024, 5, 2], expected [1, 2049, 5, 2]" },
        { modelPath ("double_out.onnx"), "double_out.onnx returned a non-float tensor" },
    };

    for (const auto& c : cases)
    {
        const auto text = failureText (c.path);
        EXPECT_NE (text.find (c.mentions), std::string::npos) << c.path << ": " << text;
    }
}
