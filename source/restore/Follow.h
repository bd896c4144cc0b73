#pragma once

#include <cstddef>
#include <vector>

namespace hv
{
/** Makes the take's loudness contour follow the reference's on slow scales.

    The take gets a level envelope (levelEnvelope), the reference two readings of its voice: its
    part that moves with the take (coherentEnvelope), and that part no more than the take's power
    undone by the gain the take gives the cells it keeps most of (KeptShare, read from
    1024-sample frames on the envelope's steps, over the frames centred within each window). So
    noise the restoration removed, or only turned down, and its swells are not followed back
    onto the take. Where the take is active, each reading's differences reference minus take, less their
    median, limited to +-6 dB (followDifferences); the lower of the two at each value, smoothed
    over 15 values, becomes a gain interpolated between envelope positions.

    Returns the first min (reference.size(), take.size()) samples of take with that gain; below
    19200 samples (one envelope window), or with fewer than five active envelope values, they come
    back unchanged. */
std::vector<float> follow (const std::vector<float>& reference, const std::vector<float>& take);

/** Level envelope of the first n samples of x: every 480 samples (10 ms) the mean power in dB
    (plus 1e-12) over the 19200 samples (0.4 s) centred there, samples outside [0, n) counting as
    silence; ceil (n / 480) values, from one running sum of squares. */
std::vector<double> levelEnvelope (const std::vector<float>& x, std::size_t n);

/** The level envelope, on the same windows, of the reference's part coherent with the take: per
    window (sum r t)^2 / sum t^2, no more than the reference's own power, and nothing where the two
    do not move together. A take that is the reference under a slow gain reads the reference's
    whole level; noise in the reference that the take does not carry is not counted. */
std::vector<double> coherentEnvelope (const std::vector<float>& reference, const std::vector<float>& take, std::size_t n);

/** The limited differences in dB per envelope value, from the reference's and the take's
    envelopes (equal lengths): where the take lies within 30 dB of its interpolated 95th
    percentile, the difference reference minus take less the median of those differences, limited
    to +-6 dB; elsewhere 0. Empty when fewer than five values are active. */
std::vector<double> followDifferences (const std::vector<double>& referenceEnvelope, const std::vector<double>& takeEnvelope);

/** followDifferences smoothed by a 15-value box always divided by 15; empty when they are. */
std::vector<double> followCorrection (const std::vector<double>& referenceEnvelope, const std::vector<double>& takeEnvelope);
} // namespace hv
