#include "StagePhysics.h"

#include <cmath>
#include <stdexcept>
#include <thread>

namespace hv::mic
{
namespace
{
constexpr int halvings = 60;
constexpr double probe = 0.0001; // volts either side of rest for the small-signal gain

/** The point of [lo, hi] where pastRoot (v) turns from false to true, by 60 halvings (to within
    1e-18 of the interval's width): the midpoint of the last interval. */
template <typename Predicate>
double bisect (double lo, double hi, Predicate&& pastRoot)
{
    for (int i = 0; i < halvings; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if (pastRoot (mid))
            hi = mid;
        else
            lo = mid;
    }
    return 0.5 * (lo + hi);
}

/** Calls fill (begin, end) over [0, count), split between two threads when the work is heavy
    enough to pay for one. The entries do not depend on each other, so the split leaves every
    value as it is. */
template <typename Fill>
void fillRange (int count, bool heavy, Fill&& fill)
{
    if (! heavy)
    {
        fill (0, count);
        return;
    }
    const int split = count / 2;
    std::thread other ([&] { fill (split, count); });
    fill (0, split);
    other.join();
}
} // namespace

StagePhysics::StagePhysics (const Model& m)
    : kind (m.kind),
      idss (m.idss),
      pinchOff (m.pinchOff),
      mu (m.mu),
      ex (m.ex),
      kg1 (m.kg1),
      kp (m.kp),
      kvb (m.kvb),
      supply (m.supply),
      load (m.load),
      sourceResistance (m.sourceResistance),
      feedback (m.feedback)
{
    if (kind != 0 && kind != 1)
        throw std::invalid_argument ("unknown amplifier kind");

    if (kind == 1)
    {
        // Bias: the current through plate load and cathode resistor with the grid at 0 V.
        const double current = bisect (0.0, supply / load,
                                       [this] (double i)
                                       {
                                           const double vpk = supply - (load + sourceResistance) * i;
                                           return i > plateCurrent (-sourceResistance * i, vpk);
                                       });
        cathodeVoltage = sourceResistance * current;
    }
    restOutput = raw (0.0);
}

double StagePhysics::raw (double x) const { return kind == 0 ? drainOutput (x) : plateOutput (x); }

double StagePhysics::drainOutput (double x) const
{
    const double current = bisect (0.0, supply / load,
                                   [this, x] (double i)
                                   {
                                       const double vgs = std::clamp (x - sourceResistance * i, pinchOff, 0.5);
                                       const double v = 1.0 - vgs / pinchOff;
                                       return i > idss * v * v;
                                   });
    return supply - load * current;
}

double StagePhysics::plateOutput (double x) const
{
    return bisect (0.0, supply,
                   [this, x] (double v)
                   {
                       const double vpk = v - cathodeVoltage;
                       return v > supply - load * plateCurrent (x - cathodeVoltage, vpk);
                   });
}

/** Koren's triode plate current; the softplus ln (1 + e^E) carries it smoothly into cut-off. */
double StagePhysics::plateCurrent (double gridToCathode, double plateToCathode) const
{
    if (plateToCathode <= 0.0)
        return 0.0;
    double e = kp * (1.0 / mu + gridToCathode / std::sqrt (plateToCathode * plateToCathode + kvb));
    if (e <= 30.0)
        e = std::log1p (std::exp (e));
    return std::pow (plateToCathode / kp * e, ex) / kg1;
}

std::vector<double> transferTable (const Model& model)
{
    const StagePhysics stage (model);
    const double inputRange = model.inputRange;
    const double rest = stage.restOutput;
    const double gain = (stage.raw (-probe) - stage.raw (probe)) / (2.0 * probe);

    // A stage biased into cut-off or saturation has no gain to divide by.
    if (! (gain > 0.0) || ! std::isfinite (gain))
        throw std::invalid_argument ("the amplifier has no small-signal gain at rest");

    const auto input = [inputRange] (int j) { return ((double) j / 2048.0 - 1.0) * inputRange; };
    std::vector<double> table (transferTableSize);

    if (stage.feedback <= 0.0)
    {
        fillRange (transferTableSize, stage.kind == 1,
                   [&] (int begin, int end)
                   {
                       for (int j = begin; j < end; ++j)
                           table[(std::size_t) j] = -(stage.raw (input (j)) - rest) / gain;
                   });
        return table;
    }

    // Output deviation v with a fraction beta of it fed back against the input:
    // v = rest - raw (x - beta v), the one root of an increasing function of v.
    const double beta = stage.feedback / gain;
    const auto closedLoop = [&] (double x)
    { return bisect (-stage.supply, stage.supply, [&] (double v) { return stage.raw (x - beta * v) - rest + v > 0.0; }); };
    const double closedGain = (closedLoop (probe) - closedLoop (-probe)) / (2.0 * probe);
    if (! (closedGain > 0.0) || ! std::isfinite (closedGain))
        throw std::invalid_argument ("the fed-back amplifier has no small-signal gain at rest");

    fillRange (transferTableSize, true,
               [&] (int begin, int end)
               {
                   for (int j = begin; j < end; ++j)
                       table[(std::size_t) j] = closedLoop (input (j)) / closedGain;
               });
    return table;
}
} // namespace hv::mic
