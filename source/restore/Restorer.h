#pragma once

#include "signal/Fft.h"
#include "signal/SegmentPlan.h"

#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hv
{
/** Runs the restoration model over a take at 48 kHz.

    The model sees short-time spectra: 4096-point periodic-Hann frames, hop 2048, as a float
    tensor "stft" of shape [1, 2049, T, 2] (bin-major: all frames of bin 0, then bin 1, ...; real
    and imaginary parts last), and returns a tensor "out" of the same shape and layout. Long takes
    run in 20-s chunks that overlap by 2 s and are cross-faded back together. After each run the
    model's spectrum is blended with its input (timing): the input's phase where both are clean,
    and a geometric magnitude blend weighted towards the model.

    Built and used on one thread; every failing ONNX Runtime call throws Ort::Exception (a
    std::exception). The runtime's session lives behind a private pointer, so code that includes
    this header does not compile ONNX Runtime's headers. */
class Restorer
{
public:
    /** Loads the model file at modelPath (ONNX Runtime, CPU, all graph optimisations). */
    explicit Restorer (const std::string& modelPath);
    ~Restorer();

    Restorer (const Restorer&) = delete;
    Restorer& operator= (const Restorer&) = delete;

    /** The offline code's FFT, hv::fft, under the name the restorer has always given it. */
    static void fft (std::vector<std::complex<double>>& a, bool inverse) { hv::fft (a, inverse); }

    /** The model pass over a whole take at 48 kHz: same length out, or empty when progress (which
        must be set) returned false at one of its reports 0.05 + 0.85 j / J before chunk j of J. */
    std::vector<float> restoreChunks (const std::vector<float>& take48, const std::function<bool (float)>& progress);

    /** One model run over a conditioned chunk (peak 1): frames, model, resynthesis of all n
        samples. Throws std::runtime_error naming the model file when its output is not a float
        tensor of the input's shape. */
    std::vector<double> runModel (const std::vector<double>& chunk);

    /** Blend of a chunk's model input with the model's output on 1024-point frames (hop 256):
        input phase where both bins stand 18 dB above their noise floors (the model's where
        either is within 12 dB, linearly between), and magnitudes blended geometrically with
        weight mix on the model's. */
    static std::vector<double> timing (const std::vector<double>& modelIn, const std::vector<double>& modelOut, double mix);

    /** The model's chunks: one up to 24 s, otherwise 20 s every 18 s, the last ending at the end
        of the take, cross-faded over their 2-s overlaps. */
    static constexpr SegmentPlan chunks { 960000, 864000, 1152000, 96000, 95999 };

    /** Intra-operator threads for a machine with the given physical cores: 2 below 4 cores,
        two cores left free from 4 to 9, at most 8. */
    static int intraOpThreads (int physicalCores);

    bool timingOn = true;
    double mix = 0.85;

private:
    std::vector<float> modelPass (const std::vector<float>& take48, const std::function<bool (float)>& progress);

    struct Runtime;
    std::unique_ptr<Runtime> runtime;
};

/** Physical processor cores as the system reports them (hyper-threads not counted); at least 1. */
int physicalCoreCount();
} // namespace hv
