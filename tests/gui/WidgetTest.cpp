// SPDX-License-Identifier: MIT
// The family widget kit painted into images (light and dark) and driven tick by tick. Pictures of
// every widget go to the build folder's "pictures" for a person to look at.

#include "Pictures.h"
#include "family/Preferences.h"
#include "family/gui/HelpTooltipWindow.h"
#include "family/gui/IoStrip.h"
#include "family/gui/LevelMeter.h"
#include "plugin/editor/PluginEditor.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A host that delegates to a real processor but can hide gain match. */
struct Host : family::IoHost
{
    explicit Host (bool match = true) : processor (test::makeProcessor (2, 48000.0)), hasMatch (match) {}
    // The references returned here and below point into the processor this struct owns, so widgets
    // built on a Host must not outlive it.
    juce::AudioProcessorValueTreeState& ioState() override { return processor->parameters; }
    family::IoStage& ioStage() override { return processor->stage; }
    const char* ioOutputId() const override { return "trim"; }
    bool ioHasMatch() const override { return hasMatch; }
    bool ioDark() const override { return dark; }

    std::unique_ptr<LumAudioProcessor> processor;
    bool hasMatch;
    // Tests flip this between paints. The meter picks it up on its next tick; the strip test also
    // sets the strip's look by hand.
    bool dark = false;
};

// Paints the component with its children at one pixel per unit. With no picture name the image is
// only returned, not saved.
juce::Image paint (juce::Component& c, const juce::String& pictureName = {})
{
    // The image starts fully transparent, so a pixel the widget leaves alone reads 0x00000000,
    // which the button tests rely on.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        // The inner scope ends the Graphics before the image is saved or read, since a native
        // image may hold drawing back until its context is gone.
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
    }
    if (pictureName.isNotEmpty())
        test::savePicture (image, pictureName);
    return image;
}

/** Pixel (x, y) of a thin anti-aliased line has the colour of `expected`, at any coverage. */
::testing::AssertionResult strokeIs (const juce::Image& image, int x, int y, juce::Colour expected)
{
    const auto got = image.getPixelAt (x, y);
    // Partial coverage lowers alpha but leaves the colour about the same, so alpha needs only to
    // exceed 0x60: a half-covered pixel (0x80) passes, a faint one (0x40) fails because its colour
    // is too coarse to compare.
    if (got.getAlpha() > 0x60 && std::abs (got.getRed() - expected.getRed()) <= 6 && std::abs (got.getGreen() - expected.getGreen()) <= 6
        && std::abs (got.getBlue() - expected.getBlue()) <= 6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << got.toDisplayString (true) << ", expected a stroke of "
                                         << expected.toDisplayString (true);
}

/** Pixel (x, y) of `image` is `expected` within `tolerance` per channel (anti-aliasing). */
::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 6)
{
    const auto got = image.getPixelAt (x, y);
    // Alpha is compared like the colour channels, so this also serves to check that a pixel is
    // empty. With the default tolerance an expected 0xEF (239) accepts 233 to 245.
    const auto close = [&] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (close (got.getAlpha(), expected.getAlpha()) && close (got.getRed(), expected.getRed())
        && close (got.getGreen(), expected.getGreen()) && close (got.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << got.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// Index 0 is light and 1 is dark. The loops over d below depend on this order, as they switch to
// dark when d is 1.
const FamilyPalette palettes[] = { FamilyPalette::light(), FamilyPalette::dark() };

//==============================================================================
TEST (Palette, ColumnsAndLookAndFeel)
{
    EXPECT_EQ (FamilyPalette::light().accent.getARGB(), 0xFFEF7D2Du);
    EXPECT_EQ (FamilyPalette::dark().accent.getARGB(), 0xFFFF9447u);
    EXPECT_EQ (FamilyPalette::dark().overlay.getARGB(), 0x0FFFFFFFu);
    EXPECT_EQ (FamilyPalette::dark().shadowStrength, 3.2f);

    FamilyLookAndFeel laf;
    EXPECT_FALSE (laf.dark);
    EXPECT_EQ (laf.findColour (juce::Label::textColourId), FamilyPalette::light().inkDim);
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxHighlightColourId), FamilyPalette::light().accent.withAlpha ((juce::uint8) 0x40));
    laf.setDark (true);
    EXPECT_EQ (laf.findColour (juce::TextEditor::backgroundColourId), FamilyPalette::dark().well);
    EXPECT_EQ (laf.palette.knob, FamilyPalette::dark().knob);

    // A component outside the family look gets the light palette, even while others are dark.
    juce::Component plain, styled;
    // The lookup goes through the component's look-and-feel, so only this one follows laf, which
    // is dark by now.
    styled.setLookAndFeel (&laf);
    EXPECT_EQ (familyPalette (plain).accent, FamilyPalette::light().accent);
    EXPECT_EQ (familyPalette (styled).accent, FamilyPalette::dark().accent);
    // A component does not own its look-and-feel, so it lets go of laf while laf still exists.
    styled.setLookAndFeel (nullptr);

    const auto font = familyFont (13.0f, true);
    // The expected face depends on the fonts installed, so the test takes one of two branches.
    if (juce::Font::findAllTypefaceNames().contains ("Helvetica Neue"))
    {
        EXPECT_EQ (font.getTypefaceName(), "Helvetica Neue");
        EXPECT_EQ (font.getTypefaceStyle(), "Light");
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
    }
    else // the stand-in the set-up installs, in its lightest weight, at Helvetica Neue's size
    {
        EXPECT_EQ (font.getTypefaceName(), "Liberation Sans");
        EXPECT_EQ (font.getTypefaceStyle(), "Regular");
        // Compared in points because the two faces relate their overall height to their point size
        // differently: 13 * 0.83 gives 10.79 points.
        EXPECT_NEAR (font.getHeightInPoints(), 13.0f * 0.83f, 1e-3f);
    }
}

//==============================================================================
TEST (Buttons, ThemeAndHelpAndBypassPixels)
{
    for (int d = 0; d < 2; ++d)
    {
        const auto& pal = palettes[d];
        FamilyLookAndFeel laf;
        laf.setDark (d == 1);
        const juce::String mode = d ? "dark" : "light";

        ThemeButton theme;
        theme.setLookAndFeel (&laf);
        theme.setSize (28, 28);
        const auto t = paint (theme, "theme-button-" + mode);
        // Pixel 7 covers 7 to 8, wholly inside the ring's edge, and y 14 is the middle of the 28
        // pixel button, where the edge runs upright.
        EXPECT_TRUE (strokeIs (t, 7, 14, pal.inkDim)) << mode;                // ring, left edge (6.75 ... 8.25)
        EXPECT_TRUE (pixelIs (t, 16, 14, pal.inkDim)) << mode;                // the filled right half
        EXPECT_TRUE (pixelIs (t, 11, 14, juce::Colour (0x00000000))) << mode; // left half empty
        theme.setLookAndFeel (nullptr);

        family::BypassToggle bypass;
        bypass.setLookAndFeel (&laf);
        bypass.setSize (84, 28);
        // Sets the state for painting alone, without telling listeners.
        bypass.setToggleState (true, juce::dontSendNotification);
        const auto b = paint (bypass, "bypass-on-" + mode);
        EXPECT_TRUE (pixelIs (b, 10, 14, pal.alert)) << mode;
        bypass.setToggleState (false, juce::dontSendNotification);
        const auto off = paint (bypass, "bypass-off-" + mode);
        EXPECT_TRUE (pixelIs (off, 10, 14, juce::Colour (0x00000000))) << mode;
        bypass.setLookAndFeel (nullptr);
    }

    family::writePreference (family::helpSettingsOptions(), "help", true);
    // The preference is written first and the cache dropped second, so that the next paint reads
    // the new value. Every change of the preference in this file keeps this order.
    family::resetHelpCache();
    HelpButton help;
    help.setSize (28, 28);
    const auto on = paint (help, "help-button-on");
    EXPECT_TRUE (pixelIs (on, 8, 14, FamilyPalette::light().accent)); // the disc (5 ... 23)
    family::writePreference (family::helpSettingsOptions(), "help", false);
    family::resetHelpCache();
    const auto off = paint (help, "help-button-off");
    // The same pixel as in the "on" picture: x 8 lies inside the disc that starts at 5, but just
    // past the ring that ends at 7.25, so it tells the two states apart.
    EXPECT_TRUE (pixelIs (off, 8, 14, juce::Colour (0x00000000)));      // inside the ring
    EXPECT_TRUE (strokeIs (off, 6, 14, FamilyPalette::light().inkDim)); // the ring (5.75 ... 7.25)
    // The preference is stored outside this test, so it is put back on for those that follow.
    family::writePreference (family::helpSettingsOptions(), "help", true);
    family::resetHelpCache();
}

//==============================================================================
class Meter : public ::testing::Test
{
protected:
    // Declared before the meter, which is built on it, and therefore destroyed after it.
    Host host;
    // The false picks the input side, the tap that feed() writes to. The clicks below count their
    // y from 58, and the bars end 14 above the bottom: 300 - 14 = 286.
    family::LevelMeter meter { host, false, 58, 14 };

    void SetUp() override { meter.setSize (64, 300); }

    // Sends one block of silence with a single sample of the given peak in each channel straight
    // to the input tap. The meter shows it only after the next timerCallback().
    void feed (float peak, int channels = 2)
    {
        juce::AudioBuffer<float> b (channels, 64);
        b.clear();
        for (int c = 0; c < channels; ++c)
            b.setSample (c, 10, peak);
        host.processor->stage.feedMeter (host.processor->stage.inTap, b);
    }
};

TEST_F (Meter, BallisticsHoldAndClip)
{
    feed (0.5f);
    // Ticks are called by hand. No message loop runs in this test, so the real timer cannot add
    // any and the counts below are exact.
    meter.timerCallback();
    // About -6.02 dB.
    const float level = 20.0f * std::log10 (0.5f);
    EXPECT_FLOAT_EQ (meter.barDb[0], level); // instant rise
    EXPECT_FLOAT_EQ (meter.holdDb[0], level);

    for (int tick = 1; tick <= 60; ++tick)
    {
        // The bar falls 1.2 dB a tick while the hold stays put. After tick 60 the bar is near
        // -78.02 dB, so the -120 floor is not reached in this loop.
        meter.timerCallback(); // no samples: level -120
        EXPECT_NEAR (meter.barDb[0], std::max (level - 1.2f * (float) tick, -120.0f), 1e-3f);
        EXPECT_FLOAT_EQ (meter.holdDb[0], level) << "held for 60 ticks, tick " << tick;
    }
    // The 61st tick without signal is the first to lower the hold, by 0.6 dB; the next takes off
    // another 0.6.
    meter.timerCallback();
    EXPECT_NEAR (meter.holdDb[0], level - 0.6f, 1e-4f);
    meter.timerCallback();
    EXPECT_NEAR (meter.holdDb[0], level - 1.2f, 1e-4f);

    // A peak at exactly the held level restarts the hold.
    meter.holdDb[0] = level;
    // One tick short of the full hold time, so a count that was not restarted would show up at
    // once.
    meter.holdTicks[0] = 59;
    feed (0.5f);
    meter.timerCallback();
    EXPECT_EQ (meter.holdTicks[0], 0);

    // Above full scale. The tick that sees the peak sets the clip count to 90 and the next, silent
    // one takes it to 89.
    feed (1.5f);
    meter.timerCallback();
    EXPECT_EQ (meter.clipTicks, 90);
    meter.timerCallback();
    EXPECT_EQ (meter.clipTicks, 89);
    // The largest peak is kept as a linear value through the silent tick: 20 * log10 (1.5) is
    // 3.52, shown as 3.5.
    EXPECT_EQ (family::LevelMeter::peakText (meter.maxPeak), "3.5");
}

TEST_F (Meter, TextsBarsAndMouseAreas)
{
    // Zero has no logarithm, so it gets a text of its own.
    EXPECT_EQ (family::LevelMeter::peakText (0.0f), "-inf");
    EXPECT_EQ (family::LevelMeter::peakText (1.0f), "0.0");
    EXPECT_EQ (family::LevelMeter::peakText (2.0f), "6.0");
    EXPECT_EQ (meter.barCount, 2) << "two bars until the first tick";
    // A one-channel block. The bar count changes on the tick after it, not when the block is fed.
    feed (0.25f, 1);
    meter.timerCallback();
    EXPECT_EQ (meter.barCount, 1);

    feed (1.5f);
    meter.timerCallback();
    // The clip mark must be lit here, or the check that a click clears it would prove nothing.
    ASSERT_GT (meter.clipTicks, 0);
    auto& flag = host.processor->stage.truePeakOn;
    // The starting mode is remembered rather than assumed, and the checks below compare against
    // it.
    const bool before = flag.load();

    const auto click = [this] (int y)
    {
        // A hand-made press at x 30 in the meter's own coordinates, passed straight to
        // mouseDown(), so no real mouse or visible window is needed.
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { 30.0f, (float) y }, juce::ModifierKeys(), 0.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, &meter, &meter, juce::Time::getCurrentTime(), { 30.0f, (float) y },
                                  juce::Time::getCurrentTime(), 1, false);
        meter.mouseDown (e);
    };
    click (58 + 30); // the number: reset only
    EXPECT_EQ (meter.maxPeak, 0.0f);
    EXPECT_EQ (meter.clipTicks, 0);
    // A reset drops the hold to -70, while the bar's own floor is -120.
    EXPECT_EQ (meter.holdDb[0], -70.0f);
    EXPECT_EQ (flag.load(), before);

    // Made non-zero again, because the click before cleared it and this one has to be seen to
    // clear it too.
    meter.maxPeak = 0.7f;
    click (58 + 20); // the mode word: switch, write the preference, reset
    EXPECT_NE (flag.load(), before);
    EXPECT_EQ (family::truePeakPreferred(), flag.load());
    EXPECT_EQ (meter.maxPeak, 0.0f);
    // If the title switched the mode as well, the three switches would leave the flag changed.
    // Ending at the starting value shows that it did nothing, and also puts the saved preference
    // back.
    click (58 + 5); // the title: nothing
    click (58 + 20);
    EXPECT_EQ (flag.load(), before);
}

TEST_F (Meter, PaintsWellLevelHoldAndClipColours)
{
    for (int d = 0; d < 2; ++d)
    {
        host.dark = d == 1;
        const auto& pal = palettes[d];
        // Must run before the levels are set by hand, since a tick would move the bar and count
        // down the clip mark.
        meter.timerCallback();   // follows the theme
        // The bars span 60 dB over 180 pixels, so -30 dB lies at 286 - 0.5 * 180 = 196.
        meter.barDb[0] = -30.0f; // half way up the bar area
        meter.holdDb[0] = -12.0f;
        meter.clipTicks = 10;
        const auto image = paint (meter, juce::String ("meter-in-") + (d ? "dark" : "light"));

        // Bar area: top 106, bottom 286, height 180; bar 0 at x 17 ... 25.
        EXPECT_TRUE (pixelIs (image, 21, 120, pal.well));   // well above the level
        EXPECT_TRUE (pixelIs (image, 21, 250, pal.accent)); // the level (from 196 down)
        // The same scale: 1 - 12 / 60 = 0.8, which puts the line at 286 - 144 = 142.
        const float holdY = 286.0f - 0.8f * 180.0f;         // -12 dB
        // The hold line is ink laid over the well at alpha 0xE6. The wider tolerance of 20 leaves
        // room for anti-aliasing on so thin a line.
        EXPECT_TRUE (pixelIs (image, 21, (int) holdY, pal.well.overlaidWith (pal.ink.withAlpha ((juce::uint8) 0xE6)), 20));
        EXPECT_TRUE (pixelIs (image, 21, 101, pal.alert, 30));      // clip mark, 100 ... 103
        EXPECT_TRUE (pixelIs (image, 32, 5, pal.backgroundTop, 4)); // gradient top
    }
}

TEST_F (Meter, TakesATapFedByTheRealStage)
{
    auto p = test::makeProcessor (2, 48000.0);
    Host real;
    // With true peak off the meter reads plain sample peaks, the same measure getMagnitude()
    // gives. A true peak can lie above the largest sample.
    real.processor->stage.truePeakOn.store (false);
    auto block = test::noise (2, 512, 0.1f, 1);
    // Channel 0 alone, since it is compared with bar 0.
    const float peak = block.getMagnitude (0, 0, 512);
    juce::MidiBuffer midi;
    // processBlock() works in place, so it gets a copy and the input block stays as it was.
    auto copy = block;
    real.processor->processBlock (copy, midi); // in tap: the input; out tap: the output
    family::LevelMeter in (real, false, 58, 14);
    // The meter is created after the block was processed, so this first tick finds the peak
    // waiting in the tap.
    in.timerCallback();
    EXPECT_NEAR (in.barDb[0], 20.0f * std::log10 (peak), 1e-4f);
    EXPECT_EQ (in.barCount, 2);
}

//==============================================================================
TEST (Strip, LayoutReadoutAndDoubleClickValues)
{
    Host host;
    family::IoStrip strip (host);
    strip.setSize (828, 78);
    EXPECT_EQ (strip.inSlider.getBounds(), juce::Rectangle<int> (4, 6, 56, 60));
    EXPECT_EQ (strip.outSlider.getBounds(), juce::Rectangle<int> (768, 6, 56, 60));
    // Match button, readout and bypass toggle form one centred group: 80 + 8 + 66 + 20 + 84 = 258
    // wide, and (828 - 258) / 2 = 285.
    EXPECT_EQ (strip.matchButton.getBounds(), juce::Rectangle<int> (285, 25, 80, 28));
    EXPECT_EQ (strip.readoutArea, juce::Rectangle<int> (373, 25, 66, 28));
    EXPECT_EQ (strip.bypassToggle.getBounds(), juce::Rectangle<int> (459, 25, 84, 28));
    EXPECT_TRUE (strip.matchButton.isVisible());
    EXPECT_EQ (strip.inSlider.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (strip.outSlider.getDoubleClickReturnValue(), 0.0);

    EXPECT_EQ (family::IoStrip::readoutText (0.0f), "+0.0 dB");
    // The value rounds to zero but keeps its sign, written as the three-byte UTF-8 minus and not a
    // hyphen. The literal is split because the 0 after it would otherwise be read as part of the
    // hex escape.
    EXPECT_EQ (family::IoStrip::readoutText (-0.04f),
               juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                                     "0.0 dB")));
    // One decimal, with the plus sign written out.
    EXPECT_EQ (family::IoStrip::readoutText (3.44f), "+3.4 dB");

    for (int d = 0; d < 2; ++d)
    {
        host.dark = d == 1;
        // The strip is not ticked in this test, so its look is switched by hand to match the host.
        strip.look.setDark (host.dark);
        test::setParam (*host.processor, "gainMatch", 1.0f);
        test::setParam (*host.processor, "bypass", 1.0f);
        const auto image = paint (strip, juce::String ("strip-") + (d ? "dark" : "light"));
        const auto& pal = palettes[d];
        EXPECT_TRUE (pixelIs (image, 200, 70, pal.backgroundBottom, 2));
        // The top row is a hairline: dim ink at alpha 0x29 over the strip's background.
        EXPECT_TRUE (pixelIs (image, 200, 0, pal.backgroundBottom.overlaidWith (pal.inkDim.withAlpha ((juce::uint8) 0x29)), 2));
        // Six pixels into the toggle, which starts at 459, and half way down it: 25 + 14 = 39.
        EXPECT_TRUE (pixelIs (image, 465, 39, pal.alert)); // the bypass toggle, on
    }

    Host noMatch (false);
    family::IoStrip plain (noMatch);
    plain.setSize (828, 78);
    EXPECT_FALSE (plain.matchButton.isVisible());
    // With no match button or readout beside it, the toggle is centred by itself: (828 - 84) / 2 =
    // 372.
    EXPECT_EQ (plain.bypassToggle.getBounds(), juce::Rectangle<int> ((828 - 84) / 2, 25, 84, 28));
    EXPECT_TRUE (plain.readoutArea.isEmpty());
}

//==============================================================================
TEST (Help, TipsFollowThePreferenceExceptForTheHelpButton)
{
    // Tips show only for the foreground process: put a real window in front first.
    juce::Component parent;
    parent.setSize (300, 200);
    juce::Slider room;
    room.setTooltip ("How long the room rings. Small rooms are short, halls are long.");
    HelpButton help;
    parent.addAndMakeVisible (room);
    parent.addAndMakeVisible (help);
    parent.addToDesktop (0);
    parent.setVisible (true);
    parent.toFront (true);
    // Gives the system time to bring the window to the front before the next line checks it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    // Stops here when the process is in the background: tips would then be empty for that reason,
    // and the check with help off would pass without testing the preference.
    ASSERT_TRUE (juce::Process::isForegroundProcess());
    family::HelpTooltipWindow tips (&parent);

    family::writePreference (family::helpSettingsOptions(), "help", true);
    family::resetHelpCache();
    EXPECT_EQ (tips.getTipFor (room), room.getTooltip());
    family::writePreference (family::helpSettingsOptions(), "help", false);
    family::resetHelpCache();
    EXPECT_EQ (tips.getTipFor (room), "");
    // The button keeps its tip with help off, so a user can still learn how to turn help back on.
    EXPECT_EQ (tips.getTipFor (help), "Pop-up help: on or off");
    help.triggerClick();
    // triggerClick() posts the click as a message, so the loop has to run before its effect can be
    // checked. The click also leaves help on for later tests.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (family::helpOn()) << "the click switched help back on";
}

TEST (Help, AuditLines)
{
    juce::Component root, group, hidden, tiny;
    juce::TextButton listen ("Listen");
    juce::Slider knob, bareKnob;
    juce::ToggleButton bare ("Bare");
    listen.setTooltip ("Listen to what is being removed");
    knob.setTooltip ("Knob help");
    // A text box makes the slider create a child label, which the audit meets as a component of
    // its own.
    for (auto* s : { &knob, &bareKnob })
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 40, 14);
    root.setSize (400, 300);
    for (auto* c : std::initializer_list<juce::Component*> { &group, &hidden, &tiny })
        root.addAndMakeVisible (c);
    group.setBounds (10, 10, 300, 200);
    // The audit prints in the order the children were added, so this list fixes the order of the
    // expected lines.
    for (auto* c : std::initializer_list<juce::Component*> { &listen, &knob, &bare, &bareKnob })
        group.addAndMakeVisible (c);
    // Relative to the group: the audit is expected to print 5, 6 although the group itself sits at
    // 10, 10 in the root.
    listen.setBounds (5, 6, 70, 28);
    knob.setBounds (80, 6, 60, 80);
    bare.setBounds (5, 40, 60, 20);
    bareKnob.setBounds (150, 6, 60, 80);
    hidden.setBounds (0, 0, 50, 50);
    // The button inside has a size and is visible itself, so it is left out only because its
    // parent is hidden.
    hidden.setVisible (false);
    juce::TextButton lost ("lost");
    hidden.addAndMakeVisible (lost);
    lost.setBounds (0, 0, 40, 20);
    // Only 3 pixels wide: too narrow for the audit, which is expected to leave out its child as
    // well.
    tiny.setBounds (0, 0, 3, 50);
    juce::TextButton lostToo ("lost too");
    tiny.addAndMakeVisible (lostToo);
    lostToo.setBounds (0, 0, 40, 20);

    ::testing::internal::CaptureStdout();
    family::auditTooltips (root, 0);
    // Pushes out what stdio still buffers before the captured text is fetched.
    std::fflush (stdout);
    const juce::String out (::testing::internal::GetCapturedStdout());

    juce::StringArray lines;
    // The trailing newline is trimmed so that it cannot add to the line count.
    lines.addLines (out.trimEnd());
    // Five lines: Listen, the knob, the knob's value box, Bare and the bare knob. It stops the
    // test on a mismatch because the checks below index into the list.
    ASSERT_EQ (lines.size(), 5) << out;
    // The container is not printed; its controls are, one level deeper.
    EXPECT_EQ (lines[0],
               "  " + juce::String ("juce::TextButton").paddedRight (' ', 28)
                   + "    5,   6  70x28  [Listen]  Listen to what is being removed");
    EXPECT_TRUE (lines[1].startsWith ("  juce::Slider ") && lines[1].endsWith ("[]  Knob help")) << lines[1];
    // JUCE's value box answers with its slider's help text, so it is printed under it.
    EXPECT_TRUE (lines[2].startsWith ("    ") && lines[2].endsWith ("[]  Knob help")) << lines[2];
    // A control without a tip is still listed, with a marker in place of the text.
    EXPECT_TRUE (lines[3].endsWith ("[Bare]  NO HELP TEXT")) << lines[3];
    // A slider without help: printed, its unlabelled value box skipped.
    EXPECT_TRUE (lines[4].startsWith ("  juce::Slider ") && lines[4].endsWith ("NO HELP TEXT")) << lines[4];
    // Matches "lost too" as well, so one check covers both the hidden and the tiny parent.
    EXPECT_FALSE (out.contains ("lost"));
}
} // namespace
