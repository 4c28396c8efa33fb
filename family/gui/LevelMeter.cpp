// SPDX-License-Identifier: MIT
#include "LevelMeter.h"
#include "family/IoStage.h"
#include "family/Preferences.h"

#include <cstdlib>

namespace family
{
namespace
{
// Maps -60 to 0 dB onto 0 to 1 of the bar's height and clamps outside that: -15 dB gives 0.75,
// -120 dB gives 0, +3 dB gives 1.
float proportion (float db) { return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f); }

const char* helpText (bool isOutput)
{
    return isOutput ? "Output level: the sound this plug-in sends out (after Out and Gain Match). The bar is the peak "
                      "level, the line the loudest peak of the last two seconds. The number is the loudest peak so far: "
                      "click it to start again. The red mark above the bars lights for three seconds when a sample goes "
                      "over 0 dB or sits flat at full scale. The small word under the title says whether it shows the "
                      "highest sample (peak) or the true peak (true pk) (what the sound reaches between the samples once "
                      "it is played, as streaming services measure it): click it to change."
                    : "Input level: the sound this plug-in hears (after the In slider). The bar is the peak level, the "
                      "line the loudest peak of the last two seconds. The number is the loudest peak so far: click it to "
                      "start again. The red mark above the bars lights for three seconds when a sample goes over 0 dB or "
                      "sits flat at full scale. The small word under the title says whether it shows the highest sample "
                      "(peak) or the true peak (true pk) (what the sound reaches between the samples once it is played, "
                      "as streaming services measure it): click it to change.";
}
} // namespace

LevelMeter::LevelMeter (IoHost& h, bool output, int top, int bottom) : host (h), isOutput (output), topInset (top), bottomInset (bottom)
{
    look.setDark (host.ioDark());
    setTooltip (helpText (isOutput));
    startTimer (33);
}

LevelMeter::~LevelMeter() { stopTimer(); }

bool LevelMeter::pictureMode()
{
    // Read once, on the first call; changing the environment later has no effect on a running
    // process.
    static const bool on = std::getenv ("ZA_PICTURE") != nullptr;
    return on;
}

juce::String LevelMeter::peakText (float linear)
{
    // At or below 0.00001, which is -100 dB, the text is "-inf", so zero never reaches the
    // logarithm. A peak of 0.5 reads "-6.0".
    return linear <= 0.00001f ? juce::String ("-inf") : juce::String (20.0 * std::log10 ((double) linear), 1);
}

// Takes what the tap gathered since the last tick, then updates the clip countdown, the bars, the
// hold lines and the loudest peak, which paint() merely draws. The ballistics count ticks and not
// time, so changing the timer's interval changes their speed.
void LevelMeter::timerCallback()
{
    if (look.dark != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
    }

    auto& stage = host.ioStage();
    // About every 660 ms the flag is reloaded from the shared preference, which is how a switch
    // made in another plug-in reaches this one.
    if (++tickCount % 20 == 0)
        stage.truePeakOn.store (truePeakPreferred());

    auto& tap = isOutput ? stage.outTap : stage.inTap;
    const int channels = tap.channels.load();
    // Each exchange reads and clears in one atomic step, so a value written between the reading
    // and the clearing cannot be lost.
    const auto samples = tap.sampleCount.exchange (0);
    const bool clip = tap.clip.exchange (false);
    float peaks[2];
    for (size_t c = 0; c < 2; ++c)
    {
        peaks[c] = tap.peak[c].exchange (0.0f);
        tap.sumSquares[c].exchange (0.0f); // taken so that it does not pile up; not shown
    }
    barCount = channels >= 2 ? 2 : 1;

    const bool picture = pictureMode();
    // 90 ticks of 33 ms are about three seconds, and another clip starts the count afresh. In
    // picture mode the clip flag is still taken from the tap but not shown.
    if (clip && ! picture)
        clipTicks = 90;
    else if (clipTicks > 0)
        --clipTicks;

    for (int c = 0; c < 2; ++c)
    {
        // The floor of 1.0e-6 is -120 dB, the same level used when no samples came, so bars sink
        // to the bottom when playback stops.
        float l = samples >= 1 ? 20.0f * std::log10 (std::max (peaks[c], 1.0e-6f)) : -120.0f;
        // Picture mode bends levels above -14 dB towards a ceiling of -4 dB they do not reach: -4
        // dB becomes about -7.7 and 0 dB about -6.5. The curve meets the straight part at -14 dB
        // without a jump.
        if (picture && l > -14.0f)
            l = -14.0f + 10.0f * (1.0f - std::exp (-(l + 14.0f) / 10.0f));

        // A louder level is taken at once. Otherwise the bar falls 1.2 dB but not past the level:
        // from -10 with a level of -10.5 it stops at -10.5.
        barDb[c] = barDb[c] < l ? l : std::max (barDb[c] - 1.2f, l);

        // An equal peak also restarts the hold. Sixty quieter ticks, about two seconds, pass
        // without movement; from then on the line sinks 0.6 dB a tick until it meets the level.
        if (l >= holdDb[c])
        {
            holdDb[c] = l;
            holdTicks[c] = 0;
        }
        else if (holdTicks[c]++ >= 60)
        {
            holdDb[c] = std::max (holdDb[c] - 0.6f, l);
        }

        // In picture mode the number follows the softened level so that it agrees with the bar.
        // Otherwise the unfloored peak is used.
        const float candidate = picture ? std::pow (10.0f, l / 20.0f) : (samples >= 1 ? peaks[c] : 0.0f);
        if (candidate > maxPeak)
            maxPeak = candidate;
    }
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& palette = look.palette;
    // o shifts the output meter's title, numbers and bars 9 pixels right, making room for its
    // scale on the left; the input meter has its scale on the right.
    const int w = getWidth(), h = getHeight(), o = isOutput ? 1 : 0, t = topInset;

    g.setGradientFill (juce::ColourGradient (palette.backgroundTop, 0.0f, 0.0f, palette.backgroundBottom, 0.0f, (float) h, false));
    g.fillRect (0, 0, w, h);

    g.setColour (palette.inkDim);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.14f));
    g.drawText (isOutput ? "OUT" : "IN", juce::Rectangle<int> (15 + 9 * o, t, 23, 14), juce::Justification::centred, true);

    const bool truePeak = host.ioStage().truePeakOn.load();
    g.setColour (truePeak ? palette.accent : palette.inkDim);
    g.setFont (familyFont (9.5f, false).withExtraKerningFactor (0.08f));
    g.drawText (truePeak ? "true pk" : "peak", juce::Rectangle<int> (5 + 9 * o, t + 14, 43, 12), juce::Justification::centred, true);

    g.setColour (clipTicks > 0 ? palette.alert : palette.ink.withAlpha ((juce::uint8) 0xD9));
    g.setFont (familyFont (11.5f, true));
    g.drawText (peakText (maxPeak), juce::Rectangle<int> (13 + 9 * o, t + 28, 27, 16), juce::Justification::centred, true);

    const float top = (float) (t + 48);
    // The 48 pixels hold the title, the mode word, the number and the clip marks. With a height of
    // 400 and insets of 58 and 14, the bars run 280 pixels from 106 to 386, and the -6 dB line
    // lies at 386 - 0.9 * 280 = 134.
    const float barHeight = (float) (h - t - bottomInset - 48);
    const float bottom = top + barHeight;

    g.setFont (familyFont (9.5f, false));
    for (int v : { 0, -6, -12, -24, -36, -48, -60 })
    {
        const float y = bottom - proportion ((float) v) * barHeight;
        g.setColour (palette.inkDim.withAlpha ((juce::uint8) 0x59));
        if (isOutput)
            g.drawLine (22.0f, y, 26.0f, y, 1.0f);
        else
            g.drawLine (36.0f, y, 39.0f, y, 1.0f);
        g.setColour (palette.inkDim);
        const int ly = (int) y - 6;
        if (isOutput)
            g.drawText (juce::String (v), juce::Rectangle<int> (0, ly, 19, 12), juce::Justification::centredRight, true);
        else
            g.drawText (juce::String (v), juce::Rectangle<int> (45, ly, 19, 12), juce::Justification::centredLeft, true);
    }

    for (int i = 0; i < barCount; ++i)
    {
        const float x = (float) (17 + 9 * o + 11 * i);
        g.setColour (palette.well);
        g.fillRoundedRectangle (x, top, 8.0f, barHeight, 2.5f);

        const float level = proportion (barDb[i]) * barHeight;
        if (level >= 0.5f)
        {
            g.setColour (palette.accent);
            g.fillRect (x, bottom - level, 8.0f, level);
        }
        // At -60 dB and below the line would rest on the bar's foot, so it is hidden; the starting
        // -120 and the reset value -70 both fall there.
        if (holdDb[i] > -60.0f)
        {
            const float y = bottom - proportion (holdDb[i]) * barHeight;
            g.setColour (palette.ink.withAlpha ((juce::uint8) 0xE6));
            g.fillRect (x - 1.0f, y - 1.0f, 10.0f, 2.0f);
        }
        g.setColour (clipTicks > 0 ? palette.alert : palette.inkDim.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (x, top - 6.0f, 8.0f, 3.0f, 1.5f);
    }
}

void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    const int y = e.y, t = topInset;
    // The rows match where paint() puts the word and the number, whatever the x. With a top inset
    // of 58, y from 71 to 84 switches the mode and 85 to 103 just resets; other clicks do nothing.
    if (y >= t + 13 && y < t + 27)
    {
        auto& flag = host.ioStage().truePeakOn;
        const bool on = ! flag.load();
        flag.store (on);
        // Stored as a preference too, since timerCallback() keeps reloading the flag from there.
        // The code then goes on to the reset, because peaks measured in the old mode do not
        // compare with the new one.
        writePreference (meterSettingsOptions(), "truePeak", on);
    }
    else if (! (y >= t + 27 && y < t + 46))
    {
        return;
    }
    maxPeak = 0.0f;
    clipTicks = 0;
    holdDb[0] = holdDb[1] = -70.0f;
    repaint();
}
} // namespace family
