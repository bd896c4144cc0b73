#include "NonlinearCore.h"

#include "signal/Cancel.h"
#include "signal/FlushDenormals.h"

#include "Oversampler.h"
#include "StagePhysics.h"
#include "Transformer.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace hv::mic
{
namespace
{
constexpr std::size_t block = 4096;                             // input samples per pass
constexpr std::size_t factor = Oversampler::factor;             // 4
constexpr std::size_t taps = Oversampler::length;               // 129
constexpr std::size_t history = (taps - 1) / factor;            // 32 input samples of filter memory
constexpr std::size_t phaseTaps = (taps + factor - 1) / factor; // 33 taps in the longest phase

/** Interpolation by 4 and the amplifier, block by block:
    u[4q + p] = 4 sum_i h[p + 4i] x[q - i], then each sample through the transfer table. */
class Raise
{
public:
    explicit Raise (const Model& model)
        : drive (model.drive),
          inputRange (model.inputRange),
          in (history + block, 0.0),
          acc (block)
    {
        // Interpolation gains 4 for the zero-stuffing; scaling by a power of two is exact, so
        // the taps can carry it.
        const auto& h = oversampler().taps;
        for (std::size_t p = 0; p < factor; ++p)
            for (std::size_t i = 0; p + factor * i < taps; ++i)
                up[p][i] = 4.0 * h[p + factor * i];

        if (drive > 0.0)
            table = transferTable (model);
    }

    /** Next `valid` input samples (at most one block) to 4 * block oversampled samples in u,
        zero past 4 * valid: beyond the take the oversampled signal is silent, not ringing. */
    void run (const double* x, std::size_t valid, double* u)
    {
        std::copy (in.end() - (std::ptrdiff_t) history, in.end(), in.begin());
        std::copy (x, x + valid, in.begin() + (std::ptrdiff_t) history);
        std::fill (in.begin() + (std::ptrdiff_t) (history + valid), in.end(), 0.0);

        for (std::size_t p = 0; p < factor; ++p)
        {
            std::fill (acc.begin(), acc.begin() + (std::ptrdiff_t) valid, 0.0);
            for (std::size_t i = 0; p + factor * i < taps; ++i)
            {
                const double t = up[p][i];
                const double* src = in.data() + history - i;
                for (std::size_t q = 0; q < valid; ++q)
                    acc[q] += t * src[q];
            }
            for (std::size_t q = 0; q < valid; ++q)
                u[factor * q + p] = acc[q];
        }

        const std::size_t count = factor * valid;
        if (! table.empty())
            for (std::size_t i = 0; i < count; ++i)
                u[i] = amplify (table.data(), u[i], drive, inputRange);

        std::fill (u + count, u + factor * block, 0.0);
    }

private:
    double drive, inputRange;
    std::array<std::array<double, phaseTaps>, factor> up {};
    std::vector<double> table;
    std::vector<double> in; // x[q0 - 32, q0 + block)
    std::vector<double> acc;
};

/** Decimation by 4, block by block: y[j] = sum_l h[l] u[4j + 128 - l]. Reading 128 oversampled
    samples ahead cancels both filters' delays, so the block that brings u[4 q0 ...] completes
    y[q0 - 32, q0 + block - 32). */
class Lower
{
public:
    Lower() : acc (block)
    {
        for (auto& v : phase)
            v.assign (history + block, 0.0);
    }

    /** Takes the next 4 * block oversampled samples and writes the outputs of
        y[q0 - 32, q0 + block - 32) that fall inside y[0, n). */
    void run (const double* u, std::size_t q0, double* y, std::size_t n)
    {
        // The four phases, each with 32 samples of the previous block ahead of it, so that the
        // filter runs over contiguous memory and vectorises across output samples.
        for (std::size_t r = 0; r < factor; ++r)
        {
            auto& v = phase[r];
            std::copy (v.end() - (std::ptrdiff_t) history, v.end(), v.begin());
            for (std::size_t q = 0; q < block; ++q)
                v[history + q] = u[factor * q + r];
        }

        // Output j = q0 - 32 + m reads u[4 (q0 - 32) + 4m + t], t = 128 - l: phase t % 4 at m + t / 4.
        const std::size_t first = q0 < history ? history - q0 : 0;
        const std::size_t last = std::min (block, n + history - q0);
        const auto& h = oversampler().taps;
        std::fill (acc.begin(), acc.end(), 0.0);
        for (std::size_t l = 0; l < taps; ++l)
        {
            const std::size_t t = taps - 1 - l;
            const double c = h[l];
            const double* src = phase[t % factor].data() + t / factor;
            for (std::size_t m = first; m < last; ++m)
                acc[m] += c * src[m];
        }
        std::copy (acc.begin() + (std::ptrdiff_t) first, acc.begin() + (std::ptrdiff_t) last, y + (q0 + first - history));
    }

private:
    std::array<std::vector<double>, factor> phase;
    std::vector<double> acc;
};

/** Block counters shared by the caller's thread, which raises and lowers blocks, and the
    transformer's thread, which takes raised blocks in order and hands them back. */
class Handoff
{
public:
    void waitUntil (const std::size_t& counter, std::size_t b)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return b < counter; });
    }

    void mark (std::size_t& counter, std::size_t b)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            counter = b + 1;
        }
        changed.notify_all();
    }

    std::size_t raised = 0, transformed = 0; // blocks done by each stage; guarded by the mutex

private:
    std::mutex mutex;
    std::condition_variable changed;
};
} // namespace

void nonlinearCore (std::vector<double>& x, const Model& model)
{
    const std::size_t n = x.size();
    if (n == 0)
        return;

    // Block b reads x[q0, q0 + block) and writes y[q0 - 32, q0 + block - 32); the last blocks
    // find no input and only complete the tail.
    const std::size_t blocks = (n + history + block - 1) / block;
    const auto validIn = [n] (std::size_t b) { return b * block < n ? std::min (block, n - b * block) : 0; };
    const auto input = [&x, n] (std::size_t b) { return x.data() + std::min (b * block, n); };

    Raise raise (model);
    Lower lower;
    std::optional<Transformer> transformer;
    if (model.transformer)
        transformer.emplace (model);

    if (! transformer || blocks < 3)
    {
        std::vector<double> u (factor * block);
        for (std::size_t b = 0; b < blocks; ++b)
        {
            throwIfStopped();
            raise.run (input (b), validIn (b), u.data());
            if (transformer)
                transformer->process (u.data(), factor * validIn (b));
            lower.run (u.data(), b * block, x.data(), n);
        }
        return;
    }

    // The transformer is the one strictly sequential stage and by far the longest, so it gets a
    // thread of its own and the caller raises the blocks ahead of it and lowers those it has
    // finished. Every sample goes through the same operations in the same order as in the
    // single-threaded loop above, so the result is identical. Every buffer is made before the
    // thread starts, so nothing can fail while it runs; the outputs written to
    // y[.. q0 + block - 32) never reach the input still to be raised, x[q0 + block ..].
    constexpr std::size_t depth = 3;
    std::array<std::vector<double>, depth> slots;
    for (auto& v : slots)
        v.resize (factor * block);
    Handoff handoff;
    std::atomic<bool> skipped { false }; // a block was handed on unfinished

    // After a stop request both sides still hand every block on, without working on it, so
    // neither waits for the other forever; the stop ends the work once the thread is joined
    // (nothing may be thrown on it).
    std::thread worker (
        [&, context = StopContext::current()]
        {
            const ScopedStopContext scope (context);
            const ScopedFlushDenormals flush;
            for (std::size_t b = 0; b < blocks; ++b)
            {
                handoff.waitUntil (handoff.raised, b);
                if (! stopRequested())
                    transformer->process (slots[b % depth].data(), factor * validIn (b));
                else
                    skipped = true;
                handoff.mark (handoff.transformed, b);
            }
        });

    std::size_t raised = 0;
    for (std::size_t lowered = 0; lowered < blocks;)
    {
        if (raised < blocks && raised < lowered + depth)
        {
            if (! stopRequested())
                raise.run (input (raised), validIn (raised), slots[raised % depth].data());
            else
                skipped = true;
            handoff.mark (handoff.raised, raised);
            ++raised;
            continue;
        }
        handoff.waitUntil (handoff.transformed, lowered);
        if (! stopRequested())
            lower.run (slots[lowered % depth].data(), lowered * block, x.data(), n);
        else
            skipped = true;
        ++lowered;
    }
    worker.join();
    if (skipped.load())
        throw Stopped {};
}
} // namespace hv::mic
