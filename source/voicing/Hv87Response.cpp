#include "Hv87Response.h"

#include "HalvaneData.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace hv::mic
{
int hv87TableRateFor (double sampleRate) noexcept
{
    if (sampleRate < 46000.0)
        return 44100;
    if (sampleRate < 68000.0)
        return 48000;
    if (sampleRate < 92000.0)
        return 88200;
    return 96000;
}

std::vector<float> hv87Taps (int tableRate)
{
    const char* data = nullptr;
    int size = 0;

    switch (tableRate)
    {
        case 44100:
            data = HalvaneData::u87_fir_44100_f32;
            size = HalvaneData::u87_fir_44100_f32Size;
            break;
        case 48000:
            data = HalvaneData::u87_fir_48000_f32;
            size = HalvaneData::u87_fir_48000_f32Size;
            break;
        case 88200:
            data = HalvaneData::u87_fir_88200_f32;
            size = HalvaneData::u87_fir_88200_f32Size;
            break;
        case 96000:
            data = HalvaneData::u87_fir_96000_f32;
            size = HalvaneData::u87_fir_96000_f32Size;
            break;
        default: throw std::invalid_argument ("no HV-87 response at " + std::to_string (tableRate) + " Hz");
    }

    // The tables are little-endian on every platform; assemble each word explicitly.
    std::vector<float> taps ((size_t) size / 4);
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);

    for (size_t i = 0; i < taps.size(); ++i)
    {
        const auto word = (std::uint32_t) bytes[4 * i] | ((std::uint32_t) bytes[4 * i + 1] << 8)
                          | ((std::uint32_t) bytes[4 * i + 2] << 16) | ((std::uint32_t) bytes[4 * i + 3] << 24);
        std::memcpy (&taps[i], &word, sizeof word);
    }

    return taps;
}
} // namespace hv::mic
