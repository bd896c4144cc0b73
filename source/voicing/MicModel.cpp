#include "MicModel.h"

#include <algorithm>

namespace hv::mic
{
namespace
{
// Written by tools/design_mic_sections.py: each microphone's 48 kHz correction against the HV-87.
const Section u67Sections[] = {
#include "u67_sections.inc"
};

const Section c800gSections[] = {
#include "c800g_sections.inc"
};

template <size_t count>
void setSections (Model& m, const Section (&rows)[count])
{
    static_assert (count <= 16);
    std::copy (std::begin (rows), std::end (rows), m.sections.begin());
    m.sectionCount = (std::int32_t) count;
}
} // namespace

Model u67()
{
    Model m = hv87();
    m.kind = 1;
    m.mu = 34.0;
    m.kg1 = 3000.0;
    m.supply = 210.0;
    m.load = 100000.0;
    m.sourceResistance = 2000.0;
    m.feedback = 2.0;
    m.inputRange = 60.0;
    m.drive = 11.20664023814982;
    m.fieldScale = 19762.815267465314;
    setSections (m, u67Sections);
    return m;
}

Model c800g()
{
    Model m = hv87();
    m.kind = 1;
    m.mu = 36.0;
    m.kg1 = 1500.0;
    m.supply = 250.0;
    m.load = 100000.0;
    m.sourceResistance = 1500.0;
    m.feedback = 0.0;
    m.inputRange = 8.0;
    m.drive = 0.4735399198193874;
    m.fieldScale = 3501.8162078337127;
    setSections (m, c800gSections);
    return m;
}
} // namespace hv::mic
