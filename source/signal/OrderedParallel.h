#pragma once

#include "Cancel.h"
#include "FlushDenormals.h"

#include <cstddef>
#include <deque>
#include <future>

namespace hv
{
/** Runs work (i) for i = 0 … count - 1 with up to lanes items in flight on their own threads, and
    hands each result to consume (i, result) on the calling thread strictly in order, so the
    outcome is the same as a plain loop whatever the number of lanes. report (i) is asked on the
    calling thread just before item i starts, once a lane is free; a false answer stops: the items already running are
    waited for (their results dropped) and false is returned. An exception from work reaches the
    caller from consume's turn of that item; one from report or consume leaves once the items
    still running are done. The lanes answer to the caller's stop context. */
template <typename Report, typename Work, typename Consume>
bool orderedParallel (size_t count, size_t lanes, Report&& report, Work&& work, Consume&& consume)
{
    using Result = decltype (work (size_t {}));
    std::deque<std::future<Result>> running;
    size_t next = 0; // the next item to hand to consume

    auto finishOldest = [&]
    {
        auto result = running.front().get();
        running.pop_front();
        consume (next++, std::move (result));
    };

    for (size_t i = 0; i < count; ++i)
    {
        // A lane is freed before item i is announced, so a report always means that its item
        // starts now, not seconds later behind the items still running.
        if (running.size() >= (lanes < 1 ? 1 : lanes))
            finishOldest();
        if (! report (i))
        {
            for (auto& f : running)
                f.wait();
            return false;
        }
        running.push_back (std::async (std::launch::async,
                                       [&work, i, context = StopContext::current()]
                                       {
                                           const ScopedStopContext scope (context);
                                           const ScopedFlushDenormals flush;
                                           return work (i);
                                       }));
    }
    while (! running.empty())
        finishOldest();
    return true;
}
} // namespace hv
