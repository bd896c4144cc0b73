// With libFuzzer: HALVANE_FUZZ_SEEDS=<folder> writes the target's seeds there, one file each,
// to be given to the fuzzer as its starting corpus.

#include "FuzzTarget.h"

#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* folder = std::getenv ("HALVANE_FUZZ_SEEDS"))
    {
        int n = 0;
        for (const auto& seed : fuzzSeeds())
            std::ofstream (std::string (folder) + "/seed-" + std::to_string (n++), std::ios::binary)
                .write ((const char*) seed.data(), (std::streamsize) seed.size());
    }
    return 0;
}
