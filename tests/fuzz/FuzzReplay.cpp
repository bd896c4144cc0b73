// Stands in for libFuzzer where it is not linked (gcc builds): feeds the target its seeds, then
// a fixed-seed series of mutations of them and of random bytes, then any files named on the
// command line (reproducers). Takes libFuzzer's -seed= and -runs= so one test line serves both.

#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace
{
// Works on its own copy, so the caller's seed stays as it was. The one to eight edits pile up:
// each sees the result of those before it, and a cut or truncation may leave nothing for the next.
std::vector<std::uint8_t> mutated (std::vector<std::uint8_t> input, std::mt19937& random)
{
    const int edits = 1 + (int) (random() % 8);
    for (int e = 0; e < edits; ++e)
    {
        // Guards the remainder against a size of zero. Otherwise at is below size(), so it can be
        // used as an index as it stands.
        const auto at = input.empty() ? 0 : random() % input.size();
        switch (random() % 6)
        {
            case 0: // flip a bit
                if (! input.empty())
                    input[at] ^= (std::uint8_t) (1u << (random() % 8));
                break;
            case 1: // an interesting byte
            {
                static const std::uint8_t values[] = { 0, 1, 0x7f, 0x80, 0xff };
                if (! input.empty())
                    input[at] = values[random() % 5];
                break;
            }
            case 2: // insert random bytes
            {
                const auto n = 1 + random() % 16;
                // The iterator is made anew for every byte because insert may reallocate. This is
                // the one edit that makes an empty input grow again.
                for (unsigned i = 0; i < n; ++i)
                    input.insert (input.begin() + (std::ptrdiff_t) at, (std::uint8_t) random());
                break;
            }
            case 3: // cut a stretch
                // Removes 1 to 64 bytes, clipped at the end: with 10 bytes, at 7 and a draw of 20,
                // min (10, 28) ends the cut at 10 and bytes 7 to 9 go.
                if (! input.empty())
                    input.erase (input.begin() + (std::ptrdiff_t) at,
                                 input.begin() + (std::ptrdiff_t) std::min (input.size(), (size_t) (at + 1 + random() % 64)));
                break;
            case 4: // truncate
                input.resize (at);
                break;
            default: // repeat a stretch
                if (! input.empty())
                {
                    const auto n = std::min (input.size() - at, (size_t) (1 + random() % 32));
                    // The stretch is copied out first, as a vector must not be given a range of
                    // itself to insert.
                    std::vector<std::uint8_t> copy (input.begin() + (std::ptrdiff_t) at,
                                                    input.begin() + (std::ptrdiff_t) (at + n));
                    input.insert (input.begin() + (std::ptrdiff_t) (random() % input.size()), copy.begin(), copy.end());
                }
                break;
        }
    }
    return input;
}
} // namespace

int main (int argc, char** argv)
{
    unsigned seed = 1;
    long runs = 1000;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        // Other arguments that begin with a dash are skipped, so they are not taken for file
        // names.
        if (std::strncmp (argv[i], "-seed=", 6) == 0)
            seed = (unsigned) std::strtoul (argv[i] + 6, nullptr, 10);
        else if (std::strncmp (argv[i], "-runs=", 6) == 0)
            runs = std::strtol (argv[i] + 6, nullptr, 10);
        else if (argv[i][0] != '-')
            files.emplace_back (argv[i]);
    }

    long executed = 0;
    for (const auto& file : files)
    {
        std::ifstream in (file, std::ios::binary);
        std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
        ++executed;
    }
    // Named files replace the seeds and mutations; neither runs after them.
    if (! files.empty())
    {
        std::printf ("replayed %ld files\n", executed);
        return 0;
    }

    const auto seeds = fuzzSeeds();
    for (const auto& s : seeds)
    {
        LLVMFuzzerTestOneInput (s.data(), s.size());
        ++executed;
    }

    // The standard fixes this generator's sequence, and draws are reduced with % instead of a
    // library distribution, so a seed gives the same numbers everywhere.
    std::mt19937 random (seed);
    for (long run = 0; run < runs; ++run)
    {
        std::vector<std::uint8_t> input;
        // About three runs in four start from a seed. The rest, or all of them without seeds, get
        // 0 to 511 random bytes.
        if (! seeds.empty() && random() % 4 != 0)
            input = mutated (seeds[random() % seeds.size()], random);
        else
        {
            input.resize (random() % 512);
            for (auto& b : input)
                b = (std::uint8_t) random();
        }
        LLVMFuzzerTestOneInput (input.data(), input.size());
        ++executed;
    }
    // The count includes the unmutated seeds: two seeds and 1000 runs give 1002.
    std::printf ("executed %ld inputs, seed %u\n", executed, seed);
    return 0;
}
