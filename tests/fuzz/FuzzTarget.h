#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** Each fuzz target: the entry point libFuzzer calls, and a few valid inputs to start from. */
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
std::vector<std::vector<std::uint8_t>> fuzzSeeds();
