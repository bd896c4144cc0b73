#include "processor/TraceQueue.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// The audio thread hands its trace lines over without allocating, locking or writing.
TEST (TraceQueue, PushesWithoutAllocatingAndDrainsInOrder)
{
    TraceQueue queue;
    {
        alloccount::ScopedCount count;
        EXPECT_TRUE (queue.push ("capture: start at 0 (free clock)"));
        EXPECT_TRUE (queue.push ("second"));
        EXPECT_EQ (count.allocations(), 0u);
    }
    std::vector<std::string> lines;
    queue.drain ([&] (const char* line) { lines.emplace_back (line); });
    EXPECT_EQ (lines, (std::vector<std::string> { "capture: start at 0 (free clock)", "second" }));
    lines.clear();
    queue.drain ([&] (const char* line) { lines.emplace_back (line); });
    EXPECT_TRUE (lines.empty());
}

TEST (TraceQueue, AFullQueueDropsLinesAndLongLinesAreCut)
{
    TraceQueue queue;
    for (size_t i = 0; i < TraceQueue::capacity; ++i)
        ASSERT_TRUE (queue.push (std::to_string (i).c_str()));
    EXPECT_FALSE (queue.push ("one too many"));

    size_t drained = 0;
    queue.drain ([&] (const char* line) { EXPECT_EQ (std::string (line), std::to_string (drained++)); });
    EXPECT_EQ (drained, TraceQueue::capacity);

    const std::string longLine (500, 'x');
    ASSERT_TRUE (queue.push (longLine.c_str()));
    queue.drain ([&] (const char* line) { EXPECT_EQ (std::string (line), longLine.substr (0, TraceQueue::lineLength - 1)); });
}

// Several instances' audio threads trace at once while one thread writes the lines out.
TEST (TraceQueue, ConcurrentProducersLoseNothingTheyWereToldWasQueued)
{
    TraceQueue queue;
    std::atomic<int> accepted[2] { 0, 0 };
    std::atomic<bool> producing { true };
    std::vector<std::string> lines;

    std::thread producers[2];
    for (int p = 0; p < 2; ++p)
        producers[p] = std::thread (
            [&, p]
            {
                for (int i = 0; i < 20000; ++i)
                    if (queue.push ((std::to_string (p) + ":" + std::to_string (i)).c_str()))
                        ++accepted[p];
            });
    std::thread reader (
        [&]
        {
            while (producing.load())
                queue.drain ([&] (const char* line) { lines.emplace_back (line); });
        });
    for (auto& t : producers)
        t.join();
    producing = false;
    reader.join();
    queue.drain ([&] (const char* line) { lines.emplace_back (line); });

    ASSERT_EQ ((int) lines.size(), accepted[0].load() + accepted[1].load());
    int last[2] = { -1, -1 };
    for (const auto& line : lines)
    {
        const int p = line[0] - '0';
        const int i = std::stoi (line.substr (2));
        ASSERT_GT (i, last[p]) << "each producer's lines stay in order";
        last[p] = i;
    }
}
