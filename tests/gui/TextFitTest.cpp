// SPDX-License-Identifier: MIT
// Every text the window draws fits its box at scale 1: the framework neither shortens one with an
// ellipsis nor squeezes it narrower, with every readout at its widest.

#include "family/Preferences.h"
#include "family/gui/ScalingEditor.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
/** Paints like the software renderer and notes every glyph run that was shortened or squeezed. */
class TextFitRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit TextFitRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    // Checks each run before handing it on unchanged to the base class, so the picture comes out
    // as it would without the recorder.
    void drawGlyphs (juce::Span<const std::uint16_t> glyphs, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        const auto& font = getFont();
        // Glyph numbers differ between typefaces, so the ellipsis is looked up in the font of this
        // run. A typeface without one gives an empty optional, and the run then cannot count as
        // shortened.
        const auto ellipsis = font.getTypefacePtr()->getNominalGlyphForCodepoint (0x2026);
        const bool shortened = ellipsis && std::find (glyphs.begin(), glyphs.end(), *ellipsis) != glyphs.end();
        // A scale of 1 is the natural width, and fitted text is squeezed by lowering it. The
        // margin lets float rounding pass: 0.9995 is accepted, 0.95 is reported.
        const bool squeezed = font.getHorizontalScale() < 0.999f;
        if ((shortened || squeezed) && ! positions.empty())
        {
            // Only the run's own transform is applied, so the point is relative to the component
            // being painted, not to the whole image.
            const auto at = positions.front().transformedBy (t);
            faults.add (juce::String (shortened ? "shortened" : "squeezed") + " text at " + juce::String (at.x, 1) + ", "
                        + juce::String (at.y, 1) + " in " + font.getTypefaceName() + " " + juce::String (font.getHeight(), 1));
        }
        // Counts sound runs too, which lets the test tell "no faults" from "no text drawn".
        ++runs;
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }

    juce::StringArray faults;
    int runs = 0;
};

class TextFit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the processor and window are made, so that neither starts from settings
        // an earlier run saved.
        family::preferencesFile (family::helpSettingsOptions()).deleteFile();
        processor = test::makeProcessor (2, 48000.0);
        window.reset (dynamic_cast<family::ScalingEditor*> (processor->createEditorIfNeeded()));
        window->addToDesktop (0);
        window->setVisible (true);
    }

    void TearDown() override
    {
        // JUCE expects the processor to forget its active editor before that editor is deleted, so
        // this call comes ahead of the reset.
        processor->editorBeingDeleted (window.get());
        window.reset();
    }

    /** Paints one component as the window would and returns what was shortened or squeezed. */
    static juce::StringArray faultsOf (juce::Component& c, int& runs)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        TextFitRecorder recorder (image);
        juce::Graphics g (recorder);
        c.paintEntireComponent (g, false);
        runs = recorder.runs;
        return recorder.faults;
    }

    // Declared before the window, so it is destroyed after it: the editor refers to its processor.
    std::unique_ptr<LumAudioProcessor> processor;
    std::unique_ptr<family::ScalingEditor> window;
};

TEST_F (TextFit, EveryTextFitsItsBoxWithReadoutsAtTheirWidest)
{
    ASSERT_EQ (window->getWidth(), 828) << "scale 1";
    struct Case
    {
        const char* name;
        float room, start, focus, inGain, trim;
        bool truePeak;
        float matchDb, peak, roomHeard; // the room heard, shown under Listen
    };
    // Peaks are linear, not dB: 3.98 is about +12 dB, 0.0012 about -58 dB and 0.00002 about -94
    // dB.
    const Case cases[] = {
        { "defaults", 0.7f, 130.0f, 50.0f, 0.0f, 0.0f, false, 0.0f, 0.0f, 0.72f },
        { "longest room and start, full focus, lowest gains", 3.0f, 300.0f, 100.0f, -24.0f, -12.0f, true, -24.0f, 0.0012f, 2.88f },
        { "highest gains, loud peaks", 0.2f, 20.0f, 0.0f, 24.0f, 12.0f, false, 24.0f, 3.98f, 2.88f },
        { "quiet peaks, true peak", 1.55f, 95.0f, 33.0f, -9.9f, -9.9f, true, -9.9f, 0.00002f, 1.58f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::setParam (*processor, "room", c.room);
        test::setParam (*processor, "start", c.start);
        test::setParam (*processor, "amount", c.focus);
        test::setParam (*processor, "inGain", c.inGain);
        test::setParam (*processor, "trim", c.trim);
        test::setParam (*processor, "gainMatch", 1.0f);
        processor->stage.truePeakOn.store (c.truePeak);
        // The readouts are stored directly. This test processes no audio, so no block replaces
        // them before the paint.
        processor->stage.matchReadout.store (c.matchDb);
        processor->reductionDb.store (-24.0f);
        processor->roomHeard.store (c.roomHeard);
        processor->roomHeardTrusted.store (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150); // every widget's timer has run
        // Set after the message loop, whose timer ticks update the meters. No messages are
        // dispatched between here and the paint, so the value stays.
        for (auto* meter : { window->inMeter.get(), window->outMeter.get() })
            meter->maxPeak = c.peak;

        for (auto* part : { window->content.get(), static_cast<juce::Component*> (window->strip.get()),
                            static_cast<juce::Component*> (window->inMeter.get()), static_cast<juce::Component*> (window->outMeter.get()) })
        {
            int runs = 0;
            const auto faults = faultsOf (*part, runs);
            // Without this check a part that drew no text would pass with an empty fault list.
            EXPECT_GT (runs, 0) << "nothing drawn: the recorder saw no text";
            EXPECT_TRUE (faults.isEmpty()) << part->getName() << " " << typeid (*part).name() << ":\n" << faults.joinIntoString ("\n");
        }
    }
}
} // namespace
