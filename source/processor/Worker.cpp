// The processor's background side: the worker thread's polling loop and the housekeeping timer.

#include "PluginProcessor.h"

void HalvaneProcessor::run()
{
    // Polls every 40 ms; nothing signals the thread's event except a stop request, so the
    // destructor's stopThread wakes it at once.
    while (! threadShouldExit())
        wait (40);
}

void HalvaneProcessor::timerCallback()
{
    // Releases the capture key after a finished capture, so that each arming yields one take.
    if (captureSpent.load() && captureParam->load() > 0.5f)
        if (auto* param = parameters.getParameter ("capture"))
            param->setValueNotifyingHost (0.0f);
}
