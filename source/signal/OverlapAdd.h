#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace hv
{
/** Weighted overlap-add synthesis that hands each output sample over as soon as no later frame can
    reach it, so a long take needs only one frame's span of sums, not two take-length buffers.

    Frame t covers positions t * hop ... t * hop + window.size() - 1; its samples are multiplied by
    the window and the squared window is summed beside them. Output i is the sum at position
    i + window.size() / 2 divided by its window sum where that exceeds 1e-10, else the plain sum.
    Frames must be added in increasing order; every position gets its terms in that order, so the
    result is the same as with full-length buffers. Outputs are written as Out (float or double).
    A gain, when given, scales every windowed sample (a gain of 1 changes nothing, not even a bit).
    With a weight floor above 0, every output is instead its sum divided by the larger of its
    window sum and that floor. */
template <typename Out>
class OverlapAdd
{
public:
    OverlapAdd (const std::vector<double>& synthesisWindow, long long hopSize, Out* destination, long long count,
                double frameGain = 1.0, double weightFloor = 0.0)
        : window (synthesisWindow),
          gain (frameGain),
          minWeight (weightFloor),
          hop (hopSize),
          half ((long long) synthesisWindow.size() / 2),
          output (destination),
          length (count)
    {
        std::size_t span = 1;
        while (span < window.size())
            span <<= 1;
        mask = span - 1;
        sums.assign (span, 0.0);
        weights.assign (span, 0.0);
    }

    /** Adds frame t; sampleAt (q) gives its q-th sample before windowing. */
    template <typename SampleAt>
    void add (long long t, SampleAt&& sampleAt)
    {
        const long long start = t * hop;
        flushBelow (start);

        for (std::size_t q = 0; q < window.size(); ++q)
        {
            const std::size_t p = (std::size_t) (start + (long long) q) & mask;
            sums[p] += sampleAt (q) * window[q] * gain;
            weights[p] += window[q] * window[q];
        }
    }

    /** Writes the outputs that are still held. */
    void finish() { flushBelow (length + half); }

private:
    void flushBelow (long long end)
    {
        end = std::min (end, length + half);

        for (; flushed < end; ++flushed)
        {
            const std::size_t p = (std::size_t) flushed & mask;
            const long long i = flushed - half;

            if (i >= 0)
                output[i] = (Out) (minWeight > 0.0      ? sums[p] / std::max (weights[p], minWeight)
                                   : weights[p] > 1e-10 ? sums[p] / weights[p]
                                                        : sums[p]);

            sums[p] = 0.0;
            weights[p] = 0.0;
        }
    }

    const std::vector<double>& window;
    double gain;
    double minWeight;
    long long hop;
    long long half;
    Out* output;
    long long length;
    std::size_t mask = 0;
    std::vector<double> sums, weights;
    long long flushed = 0;
};
} // namespace hv
