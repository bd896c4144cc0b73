#pragma once

#include <juce_core/juce_core.h>

/** A folder under the system's temporary folder that no other test process can be handed: ctest
    runs tests as parallel processes, and a name that is merely free when looked at can be taken
    by two of them at once, the first to finish deleting the other's files. Not yet created. */
inline juce::File freshTempFolder (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (prefix + "-" + juce::Uuid().toString(), "");
}
