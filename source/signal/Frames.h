#pragma once

#include "Fft.h"
#include "OverlapAdd.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace hv
{
/** The short-time framing our spectral stages share: frames of the window's size, frame t centred
    on sample t * hop (covering t * hop - size / 2 ... t * hop + size / 2 - 1), each sample times
    the window, forward transformed; and back: the upper half of a frame's spectrum mirrored from
    its lower half, inverse transformed, and the real part overlap-added with the window again.
    The window is borrowed (a process-wide table or the stage's own); the caller's spectra are
    reused from frame to frame. */
class Frames
{
public:
    using Complex = std::complex<double>;

    Frames (const std::vector<double>& analysisWindow, long long hopSize) : window (analysisWindow), hop (hopSize) {}

    long long size() const { return (long long) window.size(); }

    /** How many frames cover n samples: frames 0 ... ceil (n / hop), the last centred at or past
        the end. */
    long long count (std::size_t n) const { return (long long) ((n + (std::size_t) hop - 1) / (std::size_t) hop) + 1; }

    /** Frame t read through sampleAt (position) for every position it covers, into spectrum. */
    template <typename SampleAt>
    void analyse (long long t, SampleAt&& sampleAt, std::vector<Complex>& spectrum) const
    {
        const std::size_t n = window.size();
        spectrum.resize (n);
        const long long start = t * hop - (long long) n / 2;
        for (std::size_t q = 0; q < n; ++q)
            spectrum[q] = (double) sampleAt (start + (long long) q) * window[q];
        fft (spectrum, false);
    }

    /** Reads x at a position, with its samples from limit on (and before 0) as silence. */
    template <typename Sample>
    static auto within (const std::vector<Sample>& x, long long limit)
    {
        return [&x, limit] (long long s) { return s >= 0 && s < limit ? (double) x[(std::size_t) s] : 0.0; };
    }

    /** Frame t of x, whose samples from limit on (and before 0) count as silence. */
    template <typename Sample>
    void analyse (const std::vector<Sample>& x, long long limit, long long t, std::vector<Complex>& spectrum) const
    {
        analyse (t, within (x, limit), spectrum);
    }

    /** Mirrors bins 1 ... size / 2 - 1 into the upper half (with realEdges, also drops the
        imaginary parts of bin 0 and the Nyquist bin), inverse transforms spectrum in place and
        adds its real part as frame t. */
    template <typename Out>
    void synthesise (std::vector<Complex>& spectrum, long long t, OverlapAdd<Out>& synthesis, bool realEdges = false) const
    {
        const std::size_t n = window.size(), half = n / 2;
        for (std::size_t k = 1; k < half; ++k)
            spectrum[n - k] = std::conj (spectrum[k]);
        if (realEdges)
        {
            spectrum[0].imag (0.0);
            spectrum[half].imag (0.0);
        }
        fft (spectrum, true);
        synthesis.add (t, [&spectrum] (std::size_t q) { return spectrum[q].real(); });
    }

    /** Two real frames in one complex transform: frame t in the real part and, when pair, frame
        t + 1 in the imaginary part (zeros otherwise), forward transformed into z. split then
        gives each frame's bins. */
    template <typename SampleAt>
    void analysePair (long long t, bool pair, SampleAt&& sampleAt, std::vector<Complex>& z) const
    {
        const std::size_t n = window.size();
        z.resize (n);
        const long long start = t * hop - (long long) n / 2;
        for (std::size_t q = 0; q < n; ++q)
        {
            const double a = (double) sampleAt (start + (long long) q) * window[q];
            const double b = pair ? (double) sampleAt (start + hop + (long long) q) * window[q] : 0.0;
            z[q] = { a, b };
        }
        fft (z, false);
    }

    /** Frame t of two signals in one complex transform: a's in the real part, b's in the
        imaginary part; split then gives each signal's bins. */
    template <typename SampleAtA, typename SampleAtB>
    void analyseTwo (long long t, SampleAtA&& aAt, SampleAtB&& bAt, std::vector<Complex>& z) const
    {
        const std::size_t n = window.size();
        z.resize (n);
        const long long start = t * hop - (long long) n / 2;
        for (std::size_t q = 0; q < n; ++q)
            z[q] = { (double) aAt (start + (long long) q) * window[q], (double) bAt (start + (long long) q) * window[q] };
        fft (z, false);
    }

    /** Bin k of the two frames of a pair transform, each times scale: A[k] = (Z[k] + conj Z[N - k]) / 2
        and B[k] = (Z[k] - conj Z[N - k]) / 2i, with the halves folded into scale. */
    static void split (const std::vector<Complex>& z, std::size_t k, double scale, Complex& a, Complex& b)
    {
        const std::size_t n = z.size();
        const Complex zk = z[k];
        const Complex zm = std::conj (z[(n - k) % n]);
        const Complex d = zk - zm; // 2i B[k]
        a = (zk + zm) * scale;
        b = Complex (d.imag(), -d.real()) * scale;
    }

    /** Two Hermitian spectra (bins 0 ... size / 2 of frames t and, when b is given, t + 1) in one
        inverse transform: the inverse of A + iB has frame t as its real part and frame t + 1 as
        its imaginary part. Only the real parts of bin 0 and the Nyquist bin are used; packed,
        their imaginary parts would leak into the other frame. */
    template <typename Out>
    void synthesisePair (const Complex* a, const Complex* b, long long t, std::vector<Complex>& z,
                         OverlapAdd<Out>& synthesis) const
    {
        const std::size_t n = window.size(), half = n / 2;
        const Complex i (0.0, 1.0);
        z.resize (n);
        for (std::size_t k = 0; k <= half; ++k)
            z[k] = b != nullptr ? a[k] + i * b[k] : a[k];
        for (std::size_t k = half + 1; k < n; ++k)
        {
            const std::size_t m = n - k;
            z[k] = b != nullptr ? std::conj (a[m]) + i * std::conj (b[m]) : std::conj (a[m]);
        }
        for (const std::size_t k : { std::size_t { 0 }, half })
            z[k] = b != nullptr ? Complex (a[k].real(), b[k].real()) : Complex (a[k].real(), 0.0);

        fft (z, true);
        synthesis.add (t, [&z] (std::size_t q) { return z[q].real(); });
        if (b != nullptr)
            synthesis.add (t + 1, [&z] (std::size_t q) { return z[q].imag(); });
    }

private:
    const std::vector<double>& window;
    long long hop;
};
} // namespace hv
