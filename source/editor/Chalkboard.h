#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>

namespace hv
{
/** The editor's commentator: now and then a short handwritten remark over the top right of the
    display. It writes itself on, boils like hand-drawn animation, scribbles an arrow towards the
    graph and is wiped after a few seconds or when clicked. Message thread only. */
class Chalkboard
{
public:
    enum Event
    {
        greeting = 0,
        captureEnded = 1,
        tooLoud = 2,
        restoreDone = 3,
        restoreFailed = 4
    };

    struct Note
    {
        juce::String text; // a line break starts a new line
        juce::Colour colour;
        bool arrow = false;
        float tilt = 0.0f; // degrees
        double born = 0.0; // seconds
        double life = 3.6; // seconds on the board before the timed wipe starts (one more second later)
        std::optional<double> wipedAt;
    };

    /** Seconds from the high-resolution millisecond counter. */
    static double hiResSeconds();
    /** The wall-clock time in milliseconds, truncated to 32 bits: a fresh seed per editor. */
    static std::uint32_t wallClockSeed();

    /** clock says what "now" is, in seconds; the editor uses hiResSeconds. */
    explicit Chalkboard (std::uint32_t seed = wallClockSeed(), std::function<double()> clock = hiResSeconds);

    /** Reacts to an event: the greeting, the clipping warning and the failure always write; a
        finished capture or restore writes only sometimes. */
    void on (Event e);

    /** Puts a remark on the board. An unforced remark needs a free board, 25 s of quiet since
        the last remark and fewer than six remarks so far; otherwise it is dropped. A forced one
        always replaces what is there. */
    void write (const juce::String& text, juce::Colour colour, bool arrow, bool force);

    /** Draws the board with the remark's right edge near corner, the display's top-right
        corner. Removes the remark once its wipe has finished. */
    void paint (juce::Graphics& g, juce::Point<float> corner);

    /** A click inside hitArea starts wiping the remark (once). */
    void click (juce::Point<float> position);

    /** The handwriting face. */
    static juce::Font face (float height);

    /** The first length pixels of path as a polyline of about 1.5-pixel segments. */
    static juce::Path trimmed (const juce::Path& path, float length);

    std::optional<Note> note;
    juce::Rectangle<float> hitArea;
    double lastWrite = -1e9;
    int written = 0;
    std::mt19937 rng;
    juce::Colour chalk { 0xFFECEBE6 };
    juce::Colour red { 0xFFE8322B };

private:
    /** Two outputs of rng, a then b, as (a + b * 2^32) / 2^64: a double in [0, 1). */
    double uniform();
    double now() const { return clock(); }

    std::function<double()> clock;
};
} // namespace hv
