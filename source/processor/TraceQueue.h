#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

/** Short text lines handed from threads that must not lock or make system calls (the audio
    thread of every instance in the process) to one writer at a time. Bounded: when it is full
    a line is dropped rather than waited for. A slot's sequence number says whose turn it is, so
    producers never wait on each other or on the reader. */
class TraceQueue
{
public:
    static constexpr std::size_t capacity = 64; // a power of two
    static constexpr std::size_t lineLength = 160;

    TraceQueue() noexcept
    {
        for (std::size_t i = 0; i < capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Copies line (cut to lineLength - 1 bytes); false when the queue was full. */
    bool push (const char* line) noexcept
    {
        auto position = writePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            auto& slot = slots[position & (capacity - 1)];
            const auto sequence = slot.sequence.load (std::memory_order_acquire);
            const auto lag = (std::ptrdiff_t) sequence - (std::ptrdiff_t) position;
            if (lag == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    std::strncpy (slot.text, line, lineLength - 1);
                    slot.text[lineLength - 1] = '\0';
                    slot.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (lag < 0)
                return false;
            else
                position = writePosition.load (std::memory_order_relaxed);
        }
    }

    /** Hands each queued line to write, oldest first. One reader at a time. */
    template <typename Write>
    void drain (Write&& write)
    {
        for (;;)
        {
            auto& slot = slots[readPosition & (capacity - 1)];
            if (slot.sequence.load (std::memory_order_acquire) != readPosition + 1)
                return;
            write (static_cast<const char*> (slot.text));
            slot.sequence.store (readPosition + capacity, std::memory_order_release);
            ++readPosition;
        }
    }

private:
    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        char text[lineLength] {};
    };

    std::array<Slot, capacity> slots;
    std::atomic<std::size_t> writePosition { 0 };
    std::size_t readPosition = 0;
};
