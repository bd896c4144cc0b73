#pragma once

#include <atomic>
#include <functional>

namespace hv
{
/** The one way offline work ends early: thrown where long work looks at a stop request (between
    its frames and blocks, so a host closing a project does not wait for a whole stage) and where
    a progress report is answered with false. It is no std::exception on purpose: stopping is not
    a failure, and no failure handler may report it as one. The operations whose answer to a stop
    is an empty result catch it once, in emptyWhenStopped; nothing unfinished is handed on. */
struct Stopped
{
};

/** What the calling thread's offline work answers to: the stop flag its owner installed (or
    null), and how many emptyWhenStopped calls it is inside. Helper threads take it over, so the
    work they do for the caller stops as the caller's would. */
struct StopContext
{
    const std::atomic<bool>* flag = nullptr;
    int boundaries = 0;

    static StopContext& current() noexcept
    {
        static thread_local StopContext context;
        return context;
    }
};

/** Installs a whole stop context for the calling thread (a helper thread takes its caller's). */
class ScopedStopContext
{
public:
    explicit ScopedStopContext (const StopContext& context) noexcept : previous (StopContext::current())
    {
        StopContext::current() = context;
    }
    ~ScopedStopContext() { StopContext::current() = previous; }
    ScopedStopContext (const ScopedStopContext&) = delete;
    ScopedStopContext& operator= (const ScopedStopContext&) = delete;

private:
    StopContext previous;
};

/** Lets the work run on this thread notice its owner's stop flag (the worker's cancel request). */
class ScopedCancelFlag
{
public:
    explicit ScopedCancelFlag (const std::atomic<bool>* flag) noexcept : previous (StopContext::current().flag)
    {
        StopContext::current().flag = flag;
    }
    ~ScopedCancelFlag() { StopContext::current().flag = previous; }
    ScopedCancelFlag (const ScopedCancelFlag&) = delete;
    ScopedCancelFlag& operator= (const ScopedCancelFlag&) = delete;

    /** The flag installed for this thread, or null. */
    static const std::atomic<bool>* current() noexcept { return StopContext::current().flag; }

private:
    const std::atomic<bool>* previous;
};

/** Whether the work running on this thread has been asked to stop. For code that cannot throw
    (a helper thread's loop); everything else calls throwIfStopped. */
inline bool stopRequested() noexcept
{
    const auto* flag = ScopedCancelFlag::current();
    return flag != nullptr && flag->load (std::memory_order_relaxed);
}

/** A polling point: ends the work when its owner asked it to stop. */
inline void throwIfStopped()
{
    if (stopRequested())
        throw Stopped {};
}

/** A progress report that may end the work: a false answer stops it. */
inline void report (const std::function<bool (float)>& progress, float fraction)
{
    if (! progress (fraction))
        throw Stopped {};
}

/** Runs work and turns a stop into its empty result (a default-made value). Only the outermost
    such call on a thread catches: one nested inside another lets the stop through, so the outer
    operation ends too instead of carrying on with an empty part. */
template <typename Work>
auto emptyWhenStopped (Work&& work) -> decltype (work())
{
    auto& context = StopContext::current();
    if (context.boundaries > 0)
        return work();

    struct Inside
    {
        int& boundaries;
        explicit Inside (int& b) : boundaries (b) { ++boundaries; }
        ~Inside() { --boundaries; }
    } inside (context.boundaries);
    try
    {
        return work();
    }
    catch (const Stopped&)
    {
        return {};
    }
}
} // namespace hv
