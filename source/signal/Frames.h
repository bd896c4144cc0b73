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

    /** Frame t of x, whose samples from limit on (and before 0) count as silence. */
    template <typename Sample>
    void analyse (const std::vector<Sample>& x, long long limit, long long t, std::vector<Complex>& spectrum) const
    {
        analyse (
            t, [&] (long long s) { return s >= 0 && s < limit ? (double) x[(std::size_t) s] : 0.0; }, spectrum);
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

private:
    const std::vector<double>& window;
    long long hop;
};
} // namespace hv
