// SPDX-License-Identifier: MIT
// The editor content and the scaling window, in a real window on an X server.

#include "Pictures.h"
#include "eval/ShoeboxRoom.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "family/Preferences.h"
#include "family/gui/ScalingEditor.h"
#include "plugin/editor/PluginEditor.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// A fixture that gives each test a new stereo processor and no stored preferences. A test opens
// the editor with open() and hands it back with close(), which keeps to the order that JUCE needs.
class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file goes before the processor is made, so that no scale or theme left by an earlier
        // test reaches this one. The help cache is reset as well, since deleting the file does not
        // touch what is held in memory.
        preferences().deleteFile();
        family::resetHelpCache();
        processor = test::makeProcessor (2, 48000.0);
    }

    static juce::File preferences() { return family::preferencesFile (family::helpSettingsOptions()); }

    // The caller owns the window and must pass it to close() before the processor is replaced or
    // destroyed.
    std::unique_ptr<family::ScalingEditor> open()
    {
        std::unique_ptr<family::ScalingEditor> e (dynamic_cast<family::ScalingEditor*> (processor->createEditorIfNeeded()));
        e->addToDesktop (0);
        e->setVisible (true);
        return e;
    }

    // Tells the processor first, then deletes. The pointer is left null, so the same variable can
    // take the next open().
    void close (std::unique_ptr<family::ScalingEditor>& e)
    {
        processor->editorBeingDeleted (e.get());
        e.reset();
    }

    // The cast is to a reference, so content of another type throws std::bad_cast and fails the
    // test instead of giving a null to follow.
    LumAudioProcessorEditor& contentOf (family::ScalingEditor& e) { return dynamic_cast<LumAudioProcessorEditor&> (*e.content); }

    std::unique_ptr<LumAudioProcessor> processor;
};

TEST_F (Editor, WindowScaleFromAndToThePreferences)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    // The base size is 828 x 462 and the scale is held to 0.7 ... 2.5. So "3" gives 828 * 2.5 =
    // 2070, and "0.5" gives 579.6 x 323.4, rounded to 580 x 323. Text that is no number ends at
    // the lower limit, while a missing key gives scale 1.
    const Case cases[] = { { nullptr, 828, 462 }, { "1.5", 1242, 693 }, { "3", 2070, 1155 }, { "0.5", 580, 323 }, { "abc", 580, 323 } };
    for (const auto& c : cases)
    {
        preferences().deleteFile();
        if (c.stored != nullptr)
            family::writePreference (family::helpSettingsOptions(), "scale", c.stored);
        auto e = open();
        EXPECT_EQ (e->getWidth(), c.width) << (c.stored ? c.stored : "none");
        EXPECT_EQ (e->getHeight(), c.height) << (c.stored ? c.stored : "none");
        close (e);
    }

    auto e = open();
    EXPECT_EQ (e->baseWidth, 828);
    EXPECT_EQ (e->baseHeight, 462);
    // The parts fill the base size exactly: 64 + 700 + 64 = 828 across, 384 + 78 = 462 down. These
    // are unscaled coordinates; the holder's transform does the scaling.
    EXPECT_EQ (e->content->getBounds(), juce::Rectangle<int> (64, 0, 700, 384));
    EXPECT_EQ (e->inMeter->getBounds(), juce::Rectangle<int> (0, 0, 64, 384));
    EXPECT_EQ (e->outMeter->getBounds(), juce::Rectangle<int> (764, 0, 64, 384));
    EXPECT_EQ (e->strip->getBounds(), juce::Rectangle<int> (0, 384, 828, 78));
    ASSERT_NE (e->getConstrainer(), nullptr);
    // 828 * 0.7 = 579.6 is cut to 579 here, where the opening width is rounded to 580. The
    // smallest window therefore still lies within the limits.
    EXPECT_EQ (e->getConstrainer()->getMinimumWidth(), 579);
    EXPECT_EQ (e->getConstrainer()->getMaximumHeight(), 1155);

    // 1000 / 828 is about 1.2077, and 462 times that is 557.97, so 558 keeps the proportions.
    e->setSize (1000, 558);
    EXPECT_NEAR (e->holder.getTransform().mat00, 1000.0f / 828.0f, 1e-6f);
    close (e);
    // The stored scale is compared far more tightly than the float transform above: it must keep
    // the precision of a double. The fallback of 0.0 makes a missing key fail.
    EXPECT_NEAR (family::openPreferences (family::helpSettingsOptions())->getDoubleValue ("scale", 0.0), 1000.0 / 828.0, 1e-9);

    e = open();
    // The window reopens at the stored 1.2077, so this is a real change of size, and going back to
    // the base size must store exactly 1.
    e->setSize (828, 462);
    close (e);
    EXPECT_EQ (family::openPreferences (family::helpSettingsOptions())->getDoubleValue ("scale", 0.0), 1.0);
}

TEST_F (Editor, LayoutControlsAndValueTexts)
{
    auto e = open();
    auto& c = contentOf (*e);
    EXPECT_EQ (c.getWidth(), 700);
    EXPECT_EQ (c.themeButton.getBounds(), juce::Rectangle<int> (648, 20, 28, 28));
    EXPECT_EQ (c.helpButton.getBounds(), juce::Rectangle<int> (614, 20, 28, 28));
    EXPECT_EQ (c.focusSlider.getBounds(), juce::Rectangle<int> (56, 176, 588, 32));
    EXPECT_EQ (c.roomSlider.getBounds(), juce::Rectangle<int> (42, 280, 94, 78));
    EXPECT_EQ (c.startSlider.getBounds(), juce::Rectangle<int> (152, 280, 94, 78));
    EXPECT_EQ (c.listenToggle.getBounds(), juce::Rectangle<int> (270, 290, 380, 28));
    // The controls in construction order; the tip window is a child too (JUCE keeps it, being
    // always on top, above its siblings).
    const juce::Component* order[] = { &c.focusSlider, &c.roomSlider, &c.startSlider, &c.listenToggle, &c.themeButton, &c.helpButton };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (c.getIndexOfChildComponent (order[i]), i);
    EXPECT_EQ (c.tooltips.getParentComponent(), &c);

    EXPECT_EQ (c.focusSlider.getDoubleClickReturnValue(), 50.0);
    EXPECT_EQ (c.roomSlider.getDoubleClickReturnValue(), 0.7);
    EXPECT_EQ (c.startSlider.getDoubleClickReturnValue(), 90.0);
    EXPECT_EQ (c.roomSlider.getTextFromValue (c.roomSlider.getValue()), "0.70 s");
    EXPECT_EQ (c.startSlider.getTextFromValue (c.startSlider.getValue()), "130 ms");
    // No pump is needed before the next check: on this thread the slider already has the new value
    // when the call returns.
    test::setParam (*processor, "room", 1.5f);
    EXPECT_EQ (c.roomSlider.getTextFromValue (c.roomSlider.getValue()), "1.50 s");

    // A button that took the keyboard focus on a click would take key presses away from the host's
    // window.
    for (auto* b : std::initializer_list<juce::Button*> { &c.listenToggle, &c.themeButton, &c.helpButton, &e->strip->bypassToggle,
                                                          &e->strip->matchButton })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getName();
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus()) << b->getName();
    }
    close (e);
}

// The engine switch sits in the header, clear of every control of the window; a click on a pill
// chooses that engine as one gesture, and the lit pill follows the parameter when the host moves it.
TEST_F (Editor, EngineSwitchChoosesAndFollowsTheEngine)
{
    auto e = open();
    auto& c = contentOf (*e);
    auto& engine = c.engineSwitch;
    EXPECT_EQ (engine.getBounds(), juce::Rectangle<int> (275, 21, 150, 26));
    for (const juce::Component* other : std::initializer_list<const juce::Component*> { &c.focusSlider, &c.roomSlider, &c.startSlider,
                                                                                        &c.listenToggle, &c.themeButton, &c.helpButton })
        EXPECT_FALSE (engine.getBounds().intersects (other->getBounds())) << other->getName();
    EXPECT_FALSE (engine.getBounds().intersects (c.focusPanel));
    EXPECT_TRUE (engine.classicButton.getToggleState());
    EXPECT_FALSE (engine.predictButton.getToggleState());

    // Counts the starts and ends of gestures. A host records a change made by hand between the
    // two, so a click must give one of each.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        int begun = 0, ended = 0;
    } gestures;
    auto* parameter = processor->parameters.getParameter (ID::engine);
    parameter->addListener (&gestures);
    // triggerClick only posts the click, so nothing has changed until the pump below delivers it.
    engine.predictButton.triggerClick();
    pump (50);
    EXPECT_EQ (processor->parameters.getRawParameterValue (ID::engine)->load(), 1.0f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_TRUE (engine.predictButton.getToggleState());
    EXPECT_FALSE (engine.classicButton.getToggleState());
    // The listener is a local object and the processor outlives it, so it must be taken off before
    // this scope ends.
    parameter->removeListener (&gestures);

    test::setParam (*processor, ID::engine, 0.0f);
    pump (50);
    EXPECT_TRUE (engine.classicButton.getToggleState());
    EXPECT_FALSE (engine.predictButton.getToggleState());
    close (e);
}

// Link and the voice power: side by side above Listen (Link only where there are two channels),
// clear of every other control and of each other, acting with the prediction engine only, each
// click the parameter's; the mono window has the voice power alone, where the stereo one has it.
TEST_F (Editor, LinkAndTheVoicePowerShowAboveListenAndActWithPrediction)
{
    auto e = open();
    auto& c = contentOf (*e);
    EXPECT_TRUE (c.linkToggle.isVisible());
    EXPECT_TRUE (c.voiceToggle.isVisible());
    // The pair spans the width of Listen: 270 + 186 = 456, a gap of 8, then 464 + 186 = 650, which
    // is also 270 + 380. Their lower edge, 256 + 28 = 284, leaves 6 px above Listen at 290.
    EXPECT_EQ (c.linkToggle.getBounds(), juce::Rectangle<int> (270, 256, 186, 28));
    EXPECT_EQ (c.voiceToggle.getBounds(), juce::Rectangle<int> (464, 256, 186, 28));
    for (const juce::ToggleButton* toggle : { &c.linkToggle, &c.voiceToggle })
    {
        for (const juce::Component* other : std::initializer_list<const juce::Component*> {
                 &c.focusSlider, &c.roomSlider, &c.startSlider, &c.listenToggle, &c.roomHeardLine, &c.engineSwitch })
            EXPECT_FALSE (toggle->getBounds().intersects (other->getBounds()));
        EXPECT_TRUE (c.settingsCard.contains (toggle->getBounds()));
        EXPECT_TRUE (toggle->getToggleState()); // on in a new instance: linked, learnt
        EXPECT_FALSE (toggle->isEnabled());     // the classic engine, which they do not touch
    }
    EXPECT_FALSE (c.linkToggle.getBounds().intersects (c.voiceToggle.getBounds()));
    test::setParam (*processor, ID::engine, 1.0f);
    // The tick is called by hand so that the test need not wait for the timer; it is the tick that
    // enables the two toggles after a change of engine.
    c.timerCallback();
    EXPECT_TRUE (c.linkToggle.isEnabled());
    EXPECT_TRUE (c.voiceToggle.isEnabled());
    c.linkToggle.triggerClick();
    c.voiceToggle.triggerClick();
    pump (50);
    // Both toggles began on, so a single click must bring each parameter to 0.
    EXPECT_EQ (processor->parameters.getRawParameterValue (ID::link)->load(), 0.0f);
    EXPECT_EQ (processor->parameters.getRawParameterValue (ID::voicePower)->load(), 0.0f);
    // And back from the host: the window follows.
    test::setParam (*processor, ID::voicePower, 1.0f);
    pump (50);
    EXPECT_TRUE (c.voiceToggle.getToggleState());
    close (e);

    // Assigning here destroys the stereo processor, which is why its editor was closed just
    // before.
    processor = test::makeProcessor (1, 48000.0);
    auto mono = open();
    EXPECT_FALSE (contentOf (*mono).linkToggle.isVisible());
    EXPECT_TRUE (contentOf (*mono).voiceToggle.isVisible());
    EXPECT_EQ (contentOf (*mono).voiceToggle.getBounds(), juce::Rectangle<int> (464, 256, 186, 28));
    close (mono);
}

TEST_F (Editor, AudioActivityAndThemeFromOutside)
{
    auto e = open();
    auto& c = contentOf (*e);
    // Five ticks without a processed block still count as running, and the sixth does not, so a
    // short gap does not stop the display. No messages are pumped here, so the editor's own timer
    // adds no ticks to the count.
    for (int tick = 1; tick <= 5; ++tick)
    {
        c.timerCallback();
        EXPECT_TRUE (c.audioRunning) << tick;
    }
    c.timerCallback();
    EXPECT_FALSE (c.audioRunning);
    test::run (*processor, test::noise (2, 512));
    c.timerCallback();
    EXPECT_TRUE (c.audioRunning);

    // A restored project holding "darkMode" restyles the content at the next tick.
    LumAudioProcessor other;
    other.themeState.tree.setProperty ("darkMode", true, nullptr);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    // Restoring the state alone must not restyle the window; that waits for the tick, which runs
    // on the message thread.
    EXPECT_FALSE (c.lookAndFeel.dark);
    c.timerCallback();
    EXPECT_TRUE (c.lookAndFeel.dark);

    c.themeButton.triggerClick(); // the switch: back to light, written to the shared file
    pump (20);
    EXPECT_FALSE (processor->ioDark());
    EXPECT_FALSE (family::darkModeDefault());
    close (e);
}

/** What a host hears of the processor's parameters: the calls JUCE's plug-in clients relay. */
struct HostLog : juce::AudioProcessorListener
{
    // Values are logged with four decimals and in the order of the calls, so a test can check the
    // whole sequence as text. The value is the normalised one, 0 ... 1, not seconds or
    // milliseconds.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add ("set " + juce::String (index) + " " + juce::String (value, 4));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
    juce::StringArray events;
};

// A voice in a 0.9 s room played through the processor: the line under Listen appears once the
// estimate is trusted, with the room's value, and a click sets Room in one gesture.
TEST_F (Editor, HearsTheRoomAndSetsRoomInOneGesture)
{
    const double rate = 48000.0;
    const auto ir = room::impulseResponse (rate, 0.9);
    // The decay is measured from the response itself, as the generated room need not come out at
    // exactly the 0.9 s asked for. The estimate is judged against this value.
    const double truth = room::midbandT60 (ir, rate);
    auto wet = room::convolve (voice::syllables (rate, 40).samples, ir, ir.size());
    for (auto& v : wet)
        v *= 0.5f;

    auto e = open();
    auto& c = contentOf (*e);
    juce::MemoryBlock stateBefore;
    // Taken before any audio, for the byte-by-byte comparison after playing.
    processor->getStateInformation (stateBefore);
    c.timerCallback();
    EXPECT_FALSE (c.roomHeardLine.isVisible()) << "nothing heard yet";

    // Played in host-sized blocks with the editor's timer running between them, as in a session.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    double shownAfter = -1.0;
    // Only whole blocks are played; a remainder under 512 samples is left out.
    for (size_t at = 0; at + 512 <= wet.size(); at += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, wet.data() + at, 512);
        processor->processBlock (block, midi);
        // 47 blocks of 512 are 24064 samples, 0.501 s at 48 kHz.
        if ((at / 512) % 47 == 0) // about every half second of audio
        {
            pump (40);
            // Keeps the first time only. The -1 means never shown, and a line shown at the very
            // first block would give 0, so the check for more than 0 below refuses both.
            if (shownAfter < 0.0 && c.roomHeardLine.isVisible())
                shownAfter = (double) at / rate;
        }
    }
    pump (40);
    ASSERT_TRUE (c.roomHeardLine.isVisible()) << processor->roomHeard.load() << " s, not trusted";
    EXPECT_GT (shownAfter, 0.0);
    EXPECT_NEAR (c.roomHeardLine.heard, truth, 0.15);
    std::printf ("room heard: %.2f s (truth %.2f s), shown after %.1f s of audio\n", c.roomHeardLine.heard, truth, shownAfter);
    EXPECT_TRUE (c.roomHeardLine.isEnabled());
    EXPECT_EQ (c.roomHeardLine.actionText(), "set Room");

    juce::MemoryBlock stateAfter;
    processor->getStateInformation (stateAfter);
    EXPECT_EQ (stateAfter, stateBefore) << "the estimate stays out of the state block";

    HostLog host;
    // Added only after playing, so the log holds nothing but what the click causes.
    processor->addListener (&host);
    auto* room = processor->parameters.getParameter ("room");
    c.roomHeardLine.triggerClick();
    pump (40);
    processor->removeListener (&host);
    const auto index = juce::String (room->getParameterIndex());
    // Three events exactly: a value sent twice, or one outside the gesture, would show up here or
    // in the order below.
    ASSERT_EQ (host.events.size(), 3) << host.events.joinIntoString (", ");
    EXPECT_EQ (host.events[0], "begin " + index);
    EXPECT_TRUE (host.events[1].startsWith ("set " + index + " ")) << host.events[1];
    EXPECT_EQ (host.events[2], "end " + index);
    // 0.005 s is half the last digit that Room's text shows, as in "0.70 s".
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("room")->load(), c.roomHeardLine.heard, 0.005f);

    // Room now agrees: the line says so and offers nothing to click.
    c.timerCallback();
    EXPECT_TRUE (c.roomHeardLine.isVisible());
    // Disabled, so another click cannot send the host a gesture that changes nothing.
    EXPECT_FALSE (c.roomHeardLine.isEnabled());
    EXPECT_EQ (c.roomHeardLine.actionText(), "Room is set to it");

    // A new prepare starts afresh.
    processor->prepareToPlay (rate, 512);
    c.timerCallback();
    EXPECT_FALSE (c.roomHeardLine.isVisible());
    close (e);
}

TEST_F (Editor, ReadoutTexts)
{
    EXPECT_EQ (LumAudioProcessorEditor::focusText (50.0f), "50");
    // Halves go to the even number: 50.5 becomes 50 and 51.5 becomes 52, where rounding halves up
    // would give 51 and 52.
    EXPECT_EQ (LumAudioProcessorEditor::focusText (50.5f), "50");
    EXPECT_EQ (LumAudioProcessorEditor::focusText (51.5f), "52");
    EXPECT_EQ (LumAudioProcessorEditor::focusText (0.0f), "0");
    EXPECT_EQ (LumAudioProcessorEditor::reductionText (3.2f), "-3.2 dB");
    // A value that rounds to zero must lose its minus sign too, so never "-0.0 dB".
    EXPECT_EQ (LumAudioProcessorEditor::reductionText (0.04f), "0.0 dB");
    EXPECT_EQ (LumAudioProcessorEditor::reductionText (0.0f), "0.0 dB");
}

// Paints the component at once, at scale 1, so pixels in the image have the component's own
// coordinates. Painting is not free of effects: each call also moves the shown reduction on by one
// step.
juce::Image snapshot (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    test::savePicture (image, name);
    return image;
}

TEST_F (Editor, PaintsReductionMeterAndFollowsTheTheme)
{
    auto e = open();
    auto& c = contentOf (*e);

    for (int d = 0; d < 2; ++d)
    {
        // Toggles only when the theme is not yet the wanted one, so the loop does not depend on
        // which theme the processor starts with.
        if (processor->ioDark() != (d == 1))
            processor->themeState.toggle();
        // The tick comes before the fields set below, because it applies the theme and also works
        // out audioRunning itself, which would overwrite a value set earlier.
        c.timerCallback();
        const auto& pal = c.lookAndFeel.palette;
        // A steady 6 dB: the track (250 ... 360 at y 222.5 ... 225.5) is filled for 55 px.
        c.audioRunning = true;
        processor->signalPresent.store (true);
        processor->reductionDb.store (6.0f);
        // Starting at the target leaves the smoothing nothing to do, so one paint shows 6 dB at
        // once.
        c.shownReduction = 6.0f;
        const auto image = snapshot (c, d ? "editor-content-dark" : "editor-content-light");
        EXPECT_NEAR (c.shownReduction, 6.0f, 1e-6f);
        const auto at = [&] (int x, int y) { return image.getPixelAt (x, y); };
        // The fill ends at 250 + 55 = 305, half of the 110 px track: 280 lies inside it, 330
        // beyond.
        EXPECT_EQ (at (280, 224), pal.accent) << d;
        EXPECT_EQ (at (330, 224), pal.well) << d;
        snapshot (*e, d ? "window-dark" : "window-light");
    }

    // With no audio the number falls by 8 % per paint.
    c.audioRunning = false;
    c.shownReduction = 10.0f;
    snapshot (c, "editor-falling");
    // One paint takes 10 to 10 * 0.92 = 9.2; a second paint in the same snapshot would give 8.464
    // and fail.
    EXPECT_NEAR (c.shownReduction, 9.2f, 1e-5f);
    close (e);
}

TEST_F (Editor, HelpAuditWhenAsked)
{
    ::setenv ("ZA_TIPS", "", 1);
    processor->roomHeard.store (0.85f); // so that the line under Listen is shown
    processor->roomHeardTrusted.store (true);
    ::testing::internal::CaptureStdout();
    auto e = open();
    pump (1500); // the audit comes after 120 ms: room for a machine busy with other tests
    // The audit may still sit in the C library's buffer; without the flush the captured text could
    // lack its end.
    std::fflush (stdout);
    const juce::String out (::testing::internal::GetCapturedStdout());
    ::unsetenv ("ZA_TIPS");
    close (e);

    // 700 x 384 is the content alone, without the meters and the strip around it.
    EXPECT_TRUE (out.startsWith ("--- help text audit of LumAudioProcessorEditor (700x384)")) << out;
    EXPECT_TRUE (out.contains ("[Listen]  Listen to what is being removed")) << out;
    EXPECT_TRUE (out.contains ("[theme]  Switch light / dark")) << out;
    EXPECT_TRUE (out.contains ("[help]  Pop-up help: on or off")) << out;
    EXPECT_TRUE (out.contains ("[room heard]  The room ZA Quelm hears in the playing audio.")) << out;
    EXPECT_TRUE (out.contains ("[Classic]  The classic engine: ")) << out;
    EXPECT_TRUE (out.contains ("[Predict]  The prediction engine: ")) << out;
    EXPECT_TRUE (out.contains ("[Link]  Two microphones in one room: ")) << out;
    EXPECT_TRUE (out.contains ("[Learnt Voice]  The prediction engine's ear for the voice: ")) << out;
    // Looks through the whole audit, not one control's line, so a control added later that is
    // reported this way fails here as well.
    EXPECT_FALSE (out.contains ("NO HELP TEXT")) << out;
}
} // namespace
