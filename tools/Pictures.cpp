// SPDX-License-Identifier: MIT
// quelm-pictures: pictures of the plug-in's window as a user sees it in a host, light and dark, at
// scale 1, with a voice in a room playing so that the meters and the reduction readout move.
// Needs a display (scripts/pictures.sh runs it in a virtual X server).
// Usage: quelm-pictures FOLDER   (writes window-light.png and window-dark.png)

#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "family/Preferences.h"
#include "family/gui/ScalingEditor.h"
#include "plugin/Channels.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
/** Plays reverberant voice through the processor in real time on a thread of its own, as a host's
    audio thread would. */
class Player
{
public:
    explicit Player (LumAudioProcessor& p) : processor (p)
    {
        const auto dry = voice::syllables (rate, 12, 0.3, 0.25, 7);
        wet = room::convolve (dry.samples, room::impulseResponse (rate, 1.1, 0.5));
        for (auto& v : wet)
            v *= 0.8f;
        thread = std::thread ([this] { run(); });
    }

    ~Player()
    {
        running = false;
        thread.join();
    }

    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        size_t pos = 0;
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            for (int i = 0; i < block; ++i, pos = (pos + 1) % wet.size())
            {
                buffer.setSample (0, i, wet[pos]);
                buffer.setSample (1, i, wet[(pos + 240) % wet.size()]);
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::microseconds ((int) (1.0e6 * block / rate));
            std::this_thread::sleep_until (next);
        }
    }

    LumAudioProcessor& processor;
    std::vector<float> wet;
    std::atomic<bool> running { true };
    std::thread thread;
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: quelm-pictures FOLDER\n");
        return 1;
    }
    // A private HOME: the pictures never depend on, nor change, the user's preferences.
    const auto home = juce::File::createTempFile ("quelm-pictures-home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("ZA_PICTURE", "1", 1); // meters soften levels and never light their clip marks

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
        folder.createDirectory();

        LumAudioProcessor processor;
        useChannels (processor, 2);
        // Room left at its default in a 1.1 s room, so that the line under Listen offers the room heard.
        for (auto [id, value] : { std::pair<const char*, float> { ID::amount, 75.0f }, { ID::room, 0.7f }, { ID::gainMatch, 1.0f } })
        {
            auto* param = processor.parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
        processor.setRateAndBufferSizeDetails (Player::rate, Player::block);
        processor.prepareToPlay (Player::rate, Player::block);
        Player player (processor);

        std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditorIfNeeded());
        window->addToDesktop (0);
        window->setVisible (true);
        for (int waited = 0; ! processor.roomHeardTrusted.load() && waited < 30000; waited += 100)
            pump (100); // until the room is heard
        for (const bool dark : { false, true })
        {
            if (processor.ioDark() != dark)
                processor.themeState.toggle();
            pump (2500); // every widget's timer has polled the theme and the levels many times over
            const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
            const auto file = folder.getChildFile (dark ? "window-dark.png" : "window-light.png");
            file.deleteFile();
            auto stream = file.createOutputStream();
            if (stream == nullptr || ! juce::PNGImageFormat().writeImageToStream (image, *stream))
            {
                std::fprintf (stderr, "quelm-pictures: cannot write %s\n", file.getFullPathName().toRawUTF8());
                status = 2;
            }
            else
                std::printf ("%s\n", file.getFullPathName().toRawUTF8());
        }
        processor.editorBeingDeleted (window.get());
        window.reset();
    }
    home.deleteRecursively();
    return status;
}
