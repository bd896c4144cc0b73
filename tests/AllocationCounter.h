#pragma once

#include <cstddef>

/** Counts heap allocations and frees made by the current thread while a ScopedCount is alive.
    The test binary replaces the global operator new and delete to feed it. */
namespace alloccount
{
struct ScopedCount
{
    ScopedCount();
    ~ScopedCount();
    std::size_t allocations() const;
    std::size_t frees() const;
};
} // namespace alloccount
