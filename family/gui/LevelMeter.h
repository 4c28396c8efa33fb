// SPDX-License-Identifier: MIT
#pragma once

#include "FamilyLookAndFeel.h"
#include "family/IoHost.h"

namespace family
{
/** The narrow vertical meter beside the editor: per channel a peak bar (instant rise, 1.2 dB fall
    per tick), a two-second hold line and a three-second clip mark; the loudest peak as a number
    (click to reset) and the peak mode word (click to switch sample / true peak for every family
    plug-in). Polls its tap every 33 ms on the message thread. */
class LevelMeter : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    LevelMeter (IoHost& host, bool isOutput, int topInset, int bottomInset);
    ~LevelMeter() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** "ZA_PICTURE" is set: levels above -14 dB are softened and the clip mark never lights. */
    static bool pictureMode();

    /** One tick; public so that tests can drive the ballistics without waiting. */
    void timerCallback() override;

    /** The number's text for a linear peak. */
    static juce::String peakText (float linear);

    IoHost& host;
    FamilyLookAndFeel look;
    const bool isOutput;
    const int topInset, bottomInset;
    int barCount = 2;
    int tickCount = 0;
    float maxPeak = 0.0f;
    int clipTicks = 0;
    float barDb[2] = { -120.0f, -120.0f };
    float holdDb[2] = { -120.0f, -120.0f };
    int holdTicks[2] = { 0, 0 };
};
} // namespace family
