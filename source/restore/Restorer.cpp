#include "Restorer.h"

#include "ConditioningFilter.h"

#include "signal/Cancel.h"
#include "signal/Frames.h"
#include "signal/SegmentRunner.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace hv
{
namespace
{
constexpr size_t frameSize = 4096;
constexpr size_t hop = 2048;
constexpr size_t bins = frameSize / 2 + 1;

/** The chunk through the conditioning high-pass, before the model. Nothing is clamped: a
    repaired clip may peak above full scale, and the normalisation by the true peak keeps its
    shape instead of clipping it again. */
std::vector<double> condition (const float* x, size_t n)
{
    std::vector<double> y (n);
    conditioning::Pass pass;
    for (size_t i = 0; i < n; ++i)
        y[i] = pass.step (x[i]);
    return y;
}

/** The conditioning high-pass run backwards in time over the model's output. Forwards it turns
    the phase of everything below a few hundred hertz (35 degrees at 150 Hz, 16 at 300 Hz); the
    same filter backwards turns it back, so the restored take lines up with the take it came
    from instead of lagging it in the low band (which alone held a clean voice to 10 dB of
    signal-to-distortion), and the pause gate's hand-over to the take's own low band meets a
    signal in step with it. The magnitude is high-passed twice, which only matters below
    100 Hz, where the pause gate hands back the take's own band anyway. */
void realign (std::vector<double>& y)
{
    conditioning::Pass pass;
    for (size_t i = y.size(); i-- > 0;)
        y[i] = pass.step (y[i]);
}

double decibels (double magnitude) { return 20.0 * std::log10 (magnitude + 1e-9); }
} // namespace

/** The runtime's side of a restorer: its environment, the loaded model and the analysis window. */
struct Restorer::Runtime
{
    explicit Runtime (const std::string& modelPath);

    void checkOutput (const Ort::Value& out, size_t frames) const;

    Ort::Env env;
    std::string modelFile;
    std::unique_ptr<Ort::Session> session;
    std::vector<double> window;
};

//==============================================================================
int Restorer::intraOpThreads (int physicalCores)
{
    if (physicalCores < 4)
        return 2;
    if (physicalCores < 10)
        return physicalCores - 2;
    return 8;
}

int physicalCoreCount()
{
    // Distinct (package, core) pairs; hyper-threads share a pair.
    std::ifstream cpuinfo ("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, package = "0";

    while (std::getline (cpuinfo, line))
    {
        const auto colon = line.find (':');
        if (colon == std::string::npos)
            continue;
        const auto value = colon + 2 <= line.size() ? line.substr (colon + 2) : std::string();
        if (line.rfind ("physical id", 0) == 0)
            package = value;
        else if (line.rfind ("core id", 0) == 0)
            cores.emplace (package, value);
    }

    if (! cores.empty())
        return (int) cores.size();
    return std::max (1, (int) std::thread::hardware_concurrency());
}

//==============================================================================
Restorer::Restorer (const std::string& modelPath) : runtime (std::make_unique<Runtime> (modelPath)) {}

Restorer::~Restorer() = default;

Restorer::Runtime::Runtime (const std::string& modelPath) : env (ORT_LOGGING_LEVEL_WARNING, "halvane"), modelFile (modelPath)
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads (intraOpThreads (physicalCoreCount()));
    options.SetGraphOptimizationLevel (GraphOptimizationLevel::ORT_ENABLE_ALL);
    // The runtime's arena keeps the largest run's tensors for the restorer's life and grows in
    // doubling steps (about 600 MB with two chunks in flight); a take needs them only while its
    // chunk runs, and the restorer lives as long as the plug-in.
    options.DisableCpuMemArena();
    // Idle intra-op threads sleep instead of spinning: in a host they would otherwise take
    // cycles from the audio thread and the host's own work between the model's operators.
    options.AddConfigEntry ("session.intra_op.allow_spinning", "0");
    session = std::make_unique<Ort::Session> (env, modelPath.c_str(), options);

    window.resize (frameSize);
    for (size_t i = 0; i < frameSize; ++i)
        window[i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) frameSize);
}

void Restorer::Runtime::checkOutput (const Ort::Value& out, size_t frames) const
{
    // The output is read in place with the input's layout: a model that answers with another
    // type or shape would make that read run past its tensor.
    const auto info = out.GetTensorTypeAndShapeInfo();
    const auto shape = info.GetShape();
    const bool typeOk = info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    const bool shapeOk = shape == std::vector<int64_t> { 1, (int64_t) bins, (int64_t) frames, 2 };
    if (typeOk && shapeOk)
        return;

    std::string got;
    for (size_t d = 0; d < shape.size(); ++d)
        got += (d == 0 ? "" : ", ") + std::to_string (shape[d]);
    const auto name = modelFile.substr (modelFile.find_last_of ('/') + 1);
    throw std::runtime_error ("restorer model " + name + " returned " + (typeOk ? "" : "a non-float tensor ")
                              + "\"out\" of shape [" + got + "], expected [1, 2049, " + std::to_string (frames) + ", 2]");
}

//==============================================================================
std::vector<float> Restorer::restoreChunks (const std::vector<float>& take48, const std::function<bool (float)>& progress)
{
    return emptyWhenStopped ([&] { return modelPass (take48, progress); });
}

std::vector<float> Restorer::modelPass (const std::vector<float>& take48, const std::function<bool (float)>& progress)
{
    // Chunks are independent until they are cross-faded, so two run at once (one while the other
    // is in its blend), summed in single precision as the model's output comes.
    return runSegments<float> (
        chunks, take48.size(), [&] (size_t j, size_t count) { report (progress, (float) j * 0.85f / (float) count + 0.05f); },
        [&] (const Segment& piece)
        {
            const size_t n = piece.end - piece.start;
            std::vector<float> c (n, 0.0f);
            if (n == 0)
                return c;

            auto chunk = condition (take48.data() + piece.start, n);
            double peak = 0.0;
            for (double s : chunk)
                peak = std::max (peak, std::abs (s));
            if (peak <= 0.0)
                return c; // silence is not sent to the model

            // The model always sees the chunk at full scale; its own level comes back afterwards.
            for (auto& s : chunk)
                s /= peak;
            auto r = runModel (chunk);
            if (timingOn)
                r = timing (chunk, r, mix);
            realign (r);
            for (size_t i = 0; i < n; ++i)
                c[i] = (float) (r[i] * peak);
            return c;
        });
}

//==============================================================================
std::vector<double> Restorer::runModel (const std::vector<double>& chunk)
{
    const auto& window = runtime->window;
    const size_t n = chunk.size();
    std::vector<double> result (n, 0.0);
    if (n == 0)
        return result;

    // The chunk reflected at its ends, without repeating the edge sample, fills the half frames
    // that reach past them.
    const auto last = (long long) n - 1;
    const auto reflected = [&chunk, last] (long long m)
    {
        if (m < 0)
            m = -m;
        else if (m > last)
            m = 2 * last - m;
        return chunk[(size_t) std::clamp (m, 0LL, last)];
    };

    const size_t frames = n / hop + 1;
    std::vector<float> input (bins * frames * 2);
    std::vector<std::complex<double>> spectrum (frameSize);
    const Frames framing (window, (long long) hop);

    for (size_t t = 0; t < frames; ++t)
    {
        framing.analyse ((long long) t, reflected, spectrum);
        for (size_t k = 0; k < bins; ++k)
        {
            input[(k * frames + t) * 2] = (float) spectrum[k].real();
            input[(k * frames + t) * 2 + 1] = (float) spectrum[k].imag();
        }
    }

    const auto memory = Ort::MemoryInfo::CreateCpu (OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<int64_t, 4> shape { 1, (int64_t) bins, (int64_t) frames, 2 };
    auto inputValue = Ort::Value::CreateTensor<float> (memory, input.data(), input.size(), shape.data(), shape.size());
    const char* inputNames[] = { "stft" };
    const char* outputNames[] = { "out" };
    // A stop request ends a running model run too, through the runtime's terminate flag; the
    // runtime's error is then the stop.
    Ort::RunOptions runOptions;
    std::atomic<bool> ran { false };
    std::thread watcher;
    if (ScopedCancelFlag::current() != nullptr)
        watcher = std::thread (
            [&runOptions, &ran, flag = ScopedCancelFlag::current()]
            {
                while (! ran.load())
                {
                    if (flag->load())
                    {
                        runOptions.SetTerminate();
                        return;
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });
    std::vector<Ort::Value> outputs;
    try
    {
        outputs = runtime->session->Run (runOptions, inputNames, &inputValue, 1, outputNames, 1);
    }
    catch (const Ort::Exception&)
    {
        ran = true;
        if (watcher.joinable())
            watcher.join();
        throwIfStopped();
        throw;
    }
    ran = true;
    if (watcher.joinable())
        watcher.join();
    runtime->checkOutput (outputs.front(), frames);
    const float* out = outputs.front().GetTensorMutableData<float>();

    // The last frame reaches past the chunk's end (the padding reflects it), so every sample,
    // the final partial hop included, has at least one frame over it.
    OverlapAdd synthesis (window, (long long) hop, result.data(), (long long) n, 1.0, 1e-11);
    for (size_t t = 0; t < frames; ++t)
    {
        for (size_t k = 0; k < bins; ++k)
            spectrum[k] = { out[(k * frames + t) * 2], out[(k * frames + t) * 2 + 1] };
        framing.synthesise (spectrum, (long long) t, synthesis);
    }
    synthesis.finish();
    return result;
}

//==============================================================================
std::vector<double> Restorer::timing (const std::vector<double>& modelIn, const std::vector<double>& modelOut, double mix)
{
    constexpr size_t size = 1024, step = 256, half = size / 2, binCount = half + 1;
    const size_t n = modelIn.size();

    static const auto w = sqrtHann (size);
    double S = 0.0;
    for (double v : w)
        S += v;

    const Frames framing (w, (long long) step);
    const auto frames = (size_t) framing.count (n);
    std::vector<std::complex<double>> buf (size);

    auto analyse = [&] (const std::vector<double>& x)
    {
        std::vector<std::complex<double>> spectra (frames * binCount);
        for (size_t t = 0; t < frames; ++t)
        {
            framing.analyse (x, (long long) n, (long long) t, buf);
            for (size_t k = 0; k < binCount; ++k)
                spectra[t * binCount + k] = buf[k] / S;
        }
        return spectra;
    };

    auto floors = [&] (const std::vector<std::complex<double>>& spectra)
    {
        std::vector<double> result (binCount), levels (frames);
        for (size_t k = 0; k < binCount; ++k)
        {
            for (size_t t = 0; t < frames; ++t)
                levels[t] = decibels (std::abs (spectra[t * binCount + k]));
            result[k] = interpolatedPercentile (levels, 0.1);
        }
        return result;
    };

    throwIfStopped();
    const auto A = analyse (modelIn);
    const auto B = analyse (modelOut);
    const auto floorA = floors (A);
    const auto floorB = floors (B);

    std::vector<double> result (n);
    OverlapAdd synthesis (w, (long long) step, result.data(), (long long) n);
    for (size_t t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        for (size_t k = 0; k < binCount; ++k)
        {
            const auto a = A[t * binCount + k];
            const auto b = B[t * binCount + k];
            const double gA = std::clamp ((decibels (std::abs (a)) - floorA[k] - 12.0) / 6.0, 0.0, 1.0);
            const double gB = std::clamp ((decibels (std::abs (b)) - floorB[k] - 12.0) / 6.0, 0.0, 1.0);
            const double p = gA * gB;
            const double phiA = std::atan2 (a.imag(), a.real());
            const double phiB = std::atan2 (b.imag(), b.real());
            const double phi =
                std::atan2 (p * std::sin (phiA) + (1 - p) * std::sin (phiB), p * std::cos (phiA) + (1 - p) * std::cos (phiB));
            const double m = std::exp (mix * std::log (std::abs (b) + 1e-7) + (1.0 - mix) * std::log (std::abs (a) + 1e-7));
            buf[k] = std::polar (m, phi) * S;
        }
        framing.synthesise (buf, (long long) t, synthesis, true);
    }
    synthesis.finish();
    return result;
}
} // namespace hv
