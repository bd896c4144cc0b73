/*
 * Routes the global operator new and delete through helpers over malloc and free that bump
 * per-thread tallies while a flag is set. A ScopedCount zeroes the tallies and raises the flag,
 * and its destructor lowers it. The object itself holds no state, so a scope nested in another on
 * the same thread restarts the shared tallies and ends the counting for both.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++allocationCount;
    // malloc (0) may return null, which would read as out of memory here, so an empty request
    // takes one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (counting)
        ++allocationCount;
    const auto a = (std::size_t) align;
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64
    // = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // A block allocated before the scope began still counts when freed inside it; deleting null
    // does not.
    if (counting && p != nullptr)
        ++freeCount;
    // free takes blocks from malloc and aligned_alloc alike, so every delete form can end here.
    std::free (p);
}
} // namespace

namespace alloccount
{
ScopedCount::ScopedCount()
{
    allocationCount = 0;
    freeCount = 0;
    counting = true;
}
ScopedCount::~ScopedCount() { counting = false; }
std::size_t ScopedCount::allocations() const { return allocationCount; }
std::size_t ScopedCount::frees() const { return freeCount; }
} // namespace alloccount

// ThreadSanitizer's runtime brings its own global operator new and delete, and the two cannot be
// linked together: in that build nothing is counted, and its test run leaves the allocation
// checks to the normal build.
#if ! HALVANE_NO_ALLOCATION_COUNTING
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // allocate reports failure by throwing, which would terminate the program if it left a
    // noexcept function.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
#endif
