/*
 * Drives the chalkboard through a hand-moved clock and checks which remarks get written, where
 * they can be clicked and when they go. A remark passes from write() or on() into note, and
 * paint() then sets the click area and removes the note once its wipe is over, so the tests move
 * the clock first and paint next. Resetting note by hand stands for a finished wipe. Chance
 * remarks are checked against a second generator with the same seed, and the path trimming used
 * for drawing is tested by itself.
 */
#include "editor/Chalkboard.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace
{
/** A board on a clock the test moves. */
struct Board
{
    // The clock lambda holds its own copy of the shared pointer, so at() and the board see the
    // same double.
    explicit Board (std::uint32_t seed = 1) : board (seed, [t = now] { return *t; }) {}

    void at (double seconds) { *now = seconds; }

    /** Paints once into a scratch image, which sets the hit area and retires finished remarks. */
    void paint()
    {
        juce::Image image (juce::Image::ARGB, 392, 300, true);
        juce::Graphics g (image);
        board.paint (g, corner);
    }

    // Must stay declared before board: members are initialised in declaration order, and the
    // board's clock copies this pointer.
    std::shared_ptr<double> now = std::make_shared<double> (100.0);
    hv::Chalkboard board;
    juce::Point<float> corner { 366.0f, 66.0f };
};

/** The standard 53-bit canonical draw from a 32-bit engine: two outputs, the first the low part. */
double canonical (std::mt19937& rng)
{
    // Two statements fix the order of the draws; inside one expression the compiler could call
    // rng() in either order.
    const double a = rng();
    const double b = rng();
    // The divisor is 2^64, so a = 0 and b = 2^31 give 0.5.
    return (a + b * 4294967296.0) / 18446744073709551616.0;
}
} // namespace

TEST (Chalkboard, UnforcedRemarkOnABusyBoardIsDroppedAForcedOneReplacesIt)
{
    Board b;
    b.board.write ("first", b.board.chalk, true, false);
    ASSERT_TRUE (b.board.note.has_value());

    b.at (200.0); // long past the quiet time, but the first remark was never wiped
    b.board.write ("second", b.board.chalk, true, false);
    EXPECT_EQ (b.board.note->text, "first");
    EXPECT_EQ (b.board.written, 1);

    // The last argument forces the remark: it gets past the note still on the board and counts as
    // a second one.
    b.board.write ("easy,\ntiger", b.board.red, true, true);
    EXPECT_EQ (b.board.note->text, "easy,\ntiger");
    EXPECT_EQ (b.board.note->colour, hv::tally);
    EXPECT_EQ (b.board.note->born, 200.0);
    EXPECT_EQ (b.board.written, 2);
}

TEST (Chalkboard, UnforcedRemarksNeedTwentyFiveQuietSeconds)
{
    Board b;
    b.board.write ("one", b.board.chalk, true, false);
    b.board.note.reset(); // wiped

    // The first remark was written at 100, so this is 24.99 s later. The refusal must not restart
    // the wait, or the write at 125.0 would fail too.
    b.at (124.99);
    b.board.write ("too soon", b.board.chalk, true, false);
    EXPECT_FALSE (b.board.note.has_value());

    // Exactly 25 s after the first remark: the limit itself is accepted.
    b.at (125.0);
    b.board.write ("now", b.board.chalk, true, false);
    ASSERT_TRUE (b.board.note.has_value());
    EXPECT_EQ (b.board.note->text, "now");
    EXPECT_EQ (b.board.lastWrite, 125.0);
}

TEST (Chalkboard, AfterSixRemarksOnlyForcedOnesAppear)
{
    Board b;
    for (int i = 0; i < 6; ++i)
    {
        // Steps of 30 s clear the 25 s wait, so the unforced writes at odd i are not refused for
        // coming too early.
        b.at (100.0 + 30.0 * i);
        b.board.write ("remark", b.board.chalk, true, i % 2 == 0); // forced ones count too
        ASSERT_TRUE (b.board.note.has_value()) << i;
        b.board.note.reset();
    }
    EXPECT_EQ (b.board.written, 6);

    // The sixth remark was written at 250, and the board is empty, so the count alone can refuse
    // this one.
    b.at (1000.0);
    b.board.write ("seventh", b.board.chalk, true, false);
    EXPECT_FALSE (b.board.note.has_value());

    b.board.on (hv::Chalkboard::restoreFailed);
    ASSERT_TRUE (b.board.note.has_value());
    EXPECT_EQ (b.board.note->text, "well.\nthat's punk.");
    EXPECT_FALSE (b.board.note->arrow);
}

TEST (Chalkboard, ChanceRemarksFollowTheSeededGenerator)
{
    const char* const captureLines[] = { "oh yeah!!",      "that's the one", "again.\nlouder.", "nailed it\n(probably)",
                                         "do that\nagain", "ok rockstar" };
    const char* const doneLines[] = { "$3k mic.\nyour phone.", "booth\nnot included", "no cloud.\ncouldn't afford one" };

    int written[2] = { 0, 0 };
    for (std::uint32_t seed = 1; seed <= 400; ++seed)
        for (int which = 0; which < 2; ++which)
        {
            Board b (seed);
            // Seeded like the board, it replays the board's draws in order: two outputs for the
            // chance, one for the line, one for the tilt. An extra or reordered draw in the board
            // breaks the match.
            std::mt19937 reference (seed);
            const bool capture = which == 0;
            b.board.on (capture ? hv::Chalkboard::captureEnded : hv::Chalkboard::restoreDone);

            const double x = canonical (reference);
            if (x < (capture ? 0.55 : 0.4))
            {
                // The moduli must equal the lengths of the two arrays above.
                const auto pick = reference() % (capture ? 6u : 3u);
                ASSERT_TRUE (b.board.note.has_value()) << seed;
                EXPECT_EQ (b.board.note->text, capture ? captureLines[pick] : doneLines[pick]) << seed;
                EXPECT_TRUE (b.board.note->arrow);
                EXPECT_EQ (b.board.note->colour, hv::unit);
                // The factor is 2^-32, which maps an output to 0..1: an output of 2^31 gives a
                // tilt of -5 degrees.
                const float tilt = -7.0f + 4.0f * ((float) reference() * 2.3283064365386963e-10f);
                EXPECT_FLOAT_EQ (b.board.note->tilt, tilt) << seed;
                ++written[which];
            }
            else
                EXPECT_FALSE (b.board.note.has_value()) << seed;
        }

    // About 55 % and 40 % of the seeds speak.
    EXPECT_NEAR (written[0] / 400.0, 0.55, 0.08);
    // The tolerance is 32 seeds of 400, over three standard deviations; as the seeds are fixed,
    // the result repeats from run to run.
    EXPECT_NEAR (written[1] / 400.0, 0.40, 0.08);
}

TEST (Chalkboard, TiltStaysWithinItsRange)
{
    for (std::uint32_t seed = 0; seed < 200; ++seed)
    {
        Board b (seed);
        b.board.on (hv::Chalkboard::greeting);
        ASSERT_TRUE (b.board.note.has_value());
        EXPECT_GE (b.board.note->tilt, -7.0f);
        // The upper bound is inclusive because the largest 32-bit outputs round up to 2^32 as
        // floats, which gives exactly -3.
        EXPECT_LE (b.board.note->tilt, -3.0f);
        EXPECT_EQ (b.board.note->text, "it's literally\njust a phone");
    }
}

TEST (Chalkboard, HitAreaCoversTextAndArrowOfTheUpperCaseRemark)
{
    Board b;
    b.board.write ("oh yeah!!", b.board.chalk, true, true);
    b.paint();

    const auto font = hv::Chalkboard::face (24.0f);
    // Nine characters, each with 0.48 px of extra spacing, add 4.32 px to the measured width.
    const float w = juce::GlyphArrangement::getStringBounds (font, "OH YEAH!!").getWidth() + 0.48f * 9.0f;
    const float lower = juce::GlyphArrangement::getStringBounds (font, "oh yeah!!").getWidth() + 0.48f * 9.0f;
    ASSERT_GT (std::abs (w - lower), 1.0f) << "the case changes the width, so the test can tell";

    // With the corner at x 366 this is 348, so the area's right edge lies at 358 and its top at
    // 88.
    const float px = b.corner.x - 18.0f;
    EXPECT_NEAR (b.board.hitArea.getWidth(), w + 66.0f, 1e-3);
    EXPECT_NEAR (b.board.hitArea.getRight(), px + 10.0f, 1e-3);
    EXPECT_NEAR (b.board.hitArea.getY(), b.corner.y + 30.0f - 8.0f, 1e-3);
    EXPECT_NEAR (b.board.hitArea.getHeight(), 0.98f * font.getHeight() + 46.0f, 1e-3);
}

TEST (Chalkboard, ClickWipesOnceAndOnlyInsideTheHitArea)
{
    Board b;
    b.board.write ("easy,\ntiger", b.board.red, true, true);
    b.at (101.0);
    b.paint();
    const auto area = b.board.hitArea;

    // A juce::Rectangle contains its left and top edges but not its right and bottom ones.
    b.board.click ({ area.getRight(), area.getCentreY() }); // right edge excluded
    EXPECT_FALSE (b.board.note->wipedAt.has_value());

    b.board.click (area.getCentre());
    ASSERT_TRUE (b.board.note->wipedAt.has_value());
    EXPECT_EQ (*b.board.note->wipedAt, 101.0);

    b.at (101.5);
    b.board.click (area.getCentre()); // does not restart the wipe
    EXPECT_EQ (*b.board.note->wipedAt, 101.0);

    // The note goes during a paint, so each time needs its own. 101.75 is still well before the
    // timed wipe, which leaves the click as the cause.
    b.at (101.74);
    b.paint();
    EXPECT_TRUE (b.board.note.has_value());
    b.at (101.75);
    b.paint();
    EXPECT_FALSE (b.board.note.has_value()) << "gone 0.75 s after the click";
}

TEST (Chalkboard, TimedWipeEndsAboutFiveSecondsAfterWriting)
{
    Board b;
    b.board.write ("do that\nagain", b.board.chalk, true, true);
    for (double t : { 0.0, 0.3, 1.0, 4.6, 5.0, 5.09 })
    {
        b.at (100.0 + t);
        b.paint();
        EXPECT_TRUE (b.board.note.has_value()) << t;
    }
    // Together with the 5.09 s step above, this puts the end of the wipe between 5.09 and 5.11 s.
    b.at (105.11);
    b.paint();
    EXPECT_FALSE (b.board.note.has_value());

    // A click on the board afterwards changes nothing.
    b.board.click (b.board.hitArea.getCentre());
    EXPECT_FALSE (b.board.note.has_value());
}

TEST (Chalkboard, PaintDrawsTheRemarkOverTheDisplayCorner)
{
    Board b;
    juce::Image image (juce::Image::ARGB, 392, 300, true);
    b.board.write ("ok rockstar", b.board.chalk, true, true);
    b.at (102.0); // fully written, arrow drawn
    {
        juce::Graphics g (image);
        b.board.paint (g, b.corner);
    }
    // The image starts transparent, so any pixel with alpha was painted by the board.
    int chalked = 0, outside = 0;
    const auto area = b.board.hitArea.expanded (16.0f).toNearestInt();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                (area.contains (x, y) ? chalked : outside) += 1;
    EXPECT_GT (chalked, 200);
    EXPECT_EQ (outside, 0) << "the remark and its arrow stay near the click area (give or take tilt and boil)";
}

TEST (Chalkboard, TrimmedTakesTheFirstPixelsOfAPath)
{
    juce::Path line;
    line.startNewSubPath (0, 0);
    line.lineTo (30, 40); // 50 px

    EXPECT_TRUE (hv::Chalkboard::trimmed (line, 0.0f).isEmpty());
    EXPECT_TRUE (hv::Chalkboard::trimmed (line, -3.0f).isEmpty());
    EXPECT_TRUE (hv::Chalkboard::trimmed (juce::Path(), 10.0f).isEmpty());

    struct Case
    {
        float length, expectedLength;
        int segments;
    };
    // The counts fit one segment per 1.5 px, rounded down, with at least two: 10 px gives 6, 2 px
    // gives 2, and 80 px is cut to the line's 50 and gives 33.
    for (const auto& c : { Case { 10.0f, 10.0f, 6 }, Case { 2.0f, 2.0f, 2 }, Case { 80.0f, 50.0f, 33 } })
    {
        const auto t = hv::Chalkboard::trimmed (line, c.length);
        EXPECT_NEAR (t.getLength(), c.expectedLength, 1e-3) << c.length;
        const auto end = t.getCurrentPosition();
        // The line runs 30 across and 40 down over 50 px, so each pixel of length moves the end by
        // 0.6 and 0.8.
        EXPECT_NEAR (end.x, 0.6f * c.expectedLength, 1e-3);
        EXPECT_NEAR (end.y, 0.8f * c.expectedLength, 1e-3);

        int points = 0;
        for (juce::Path::Iterator it (t); it.next();)
            ++points;
        // The iterator also returns the element that starts the sub-path, hence one more than the
        // segments.
        EXPECT_EQ (points, c.segments + 1) << c.length;
    }

    // Along a curve the points follow the curve, not its chord.
    juce::Path curve;
    curve.startNewSubPath (0, 0);
    curve.cubicTo (-13, 2, -34, 15, -38, 28);
    // Straight segments cut the curve's corners and come out slightly short, so the length gets a
    // wider tolerance than the end point.
    const auto half = hv::Chalkboard::trimmed (curve, curve.getLength() / 2.0f);
    EXPECT_NEAR (half.getLength(), curve.getLength() / 2.0f, 0.5f);
    EXPECT_LT (half.getCurrentPosition().getDistanceFrom (curve.getPointAlongPath (curve.getLength() / 2.0f)), 0.05f);
}
