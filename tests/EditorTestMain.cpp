#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The editor's components, fonts and parameters need the framework's GUI side.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
