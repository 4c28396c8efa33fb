// SPDX-License-Identifier: MIT
// The editor in a real window (an X server; CI runs this under Xvfb) while audio runs.

#include "family/Preferences.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Runs the JUCE message loop on the calling thread for the given time. Timers, repaints and posted
// clicks are delivered only while it runs.
void pumpMessages (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

TEST (EditorLifecycle, OpenedAndClosedFiftyTimesWhileAudioRuns)
{
    auto p = test::makeProcessor (2, 48000.0, 256);
    // The two values go in through different options, yet both are read back below through the
    // help options, so each write must keep the other's key.
    family::writePreference (family::helpSettingsOptions(), "help", false);
    family::writePreference (family::meterSettingsOptions(), "truePeak", true);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            auto source = test::noise (2, 256, 0.3f, 1);
            juce::MidiBuffer midi;
            while (! done.load())
            {
                // processBlock works in place, so each pass starts from a new copy; otherwise the
                // output would be fed back in as input.
                auto block = source;
                p->processBlock (block, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    for (int i = 0; i < 50; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (20);
        EXPECT_EQ (p->getActiveEditor(), editor.get());
        // JUCE wants the processor told before the editor is destroyed, as it holds a pointer to
        // the active one.
        p->editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (p->getActiveEditor(), nullptr);
    }
    done.store (true);
    audio.join();
    EXPECT_GT (blocks.load(), 50);

    // The preferences came through intact.
    const auto prefs = family::openPreferences (family::helpSettingsOptions());
    // The fallbacks are the opposite of the stored values, so a lost key fails too.
    EXPECT_FALSE (prefs->getBoolValue ("help", true));
    EXPECT_TRUE (prefs->getBoolValue ("truePeak", false));
    EXPECT_NE (juce::parseXML (family::preferencesFile (family::helpSettingsOptions())), nullptr);
}
} // namespace
