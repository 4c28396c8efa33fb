// SPDX-License-Identifier: MIT
#include "IoStrip.h"
#include "family/IoStage.h"

namespace family
{
StripLook::~StripLook() = default;

int StripLook::getSliderThumbRadius (juce::Slider&) { return 8; }

void StripLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                  juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height / 2.0f;
    const float left = (float) x + 8.0f, right = (float) (x + width) - 8.0f;
    // Where the filled bar starts: at the value 0 for a bipolar slider, else at the left end. With
    // x = 0, width 216 and a linear range of -24 to 24, left is 8, right is 208 and zx is 8 + 0.5
    // * 200 = 108.
    const float zx = isBipolar (slider) ? left + (float) slider.valueToProportionOfLength (0.0) * (right - left) : left;

    g.setColour (palette.well);
    g.fillRoundedRectangle (left - 4.0f, cy - 2.0f, right - left + 8.0f, 4.0f, 2.0f);
    g.setColour (palette.accent.withAlpha ((juce::uint8) (dark ? 0xCC : 0xB2)));
    // The thumb may lie on either side of zx, so the smaller of the two is the left edge and the
    // absolute difference the width, which keeps the width from going negative.
    g.fillRoundedRectangle (std::min (sliderPos, zx), cy - 2.0f, std::abs (sliderPos - zx), 4.0f, 2.0f);
    g.setColour (palette.inkDim.withAlpha ((juce::uint8) 0x80));
    g.fillRect (zx - 0.5f, cy - 6.0f, 1.0f, 12.0f);
    // The shadow's opacity grows with the palette's strength but stops at 0.6: strength 1 gives
    // 0.18, strength 4 would give 0.72 and is cut to 0.6.
    drawThumb (g, { sliderPos, cy }, 16.0f, std::min (0.18f * palette.shadowStrength, 0.6f), 5, 1, palette.knob, 6.0f, palette.accent);
}

//==============================================================================
BypassToggle::BypassToggle() : juce::ToggleButton ("Bypass")
{
    setClickingTogglesState (true);
    // Refusing focus, by keyboard and by click, leaves key presses with whatever had them before.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip ("Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other "
                "tracks). Your music software's own bypass button for this plug-in does the same.");
}

void BypassToggle::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& palette = familyPalette (*this);
    // Inset by one pixel so that the 1.3 pixel outline, which straddles the edge by 0.65, is not
    // clipped. At 84 x 28 the pill is 82 x 26 with a corner radius of 13. The clamp keeps a tiny
    // button from giving a negative size.
    const juce::Rectangle<float> p (1.0f, 1.0f, (float) std::max (0, getWidth() - 2), (float) std::max (0, getHeight() - 2));
    juce::Colour textColour;
    if (getToggleState())
    {
        g.setColour (palette.alert);
        g.fillRoundedRectangle (p, p.getHeight() / 2);
        textColour = palette.onAccent;
    }
    else
    {
        g.setColour (highlighted ? palette.inkDim : palette.well);
        g.drawRoundedRectangle (p, p.getHeight() / 2, 1.3f);
        textColour = palette.ink.withAlpha ((juce::uint8) 0xBF);
    }
    g.setColour (textColour);
    g.setFont (familyFont (13.0f, false));
    // The word is drawn from this literal, so changing the button's text would not change what is
    // painted.
    g.drawText ("Bypass", p, juce::Justification::centred, true);
}

//==============================================================================
IoStrip::MatchButton::~MatchButton() = default;

IoStrip::IoStrip (IoHost& h) : host (h)
{
    auto& state = host.ioState();
    inAttachment = std::make_unique<SliderAttachment> (state, "inGain", inSlider);
    const char* outputId = host.ioOutputId();
    outAttachment = std::make_unique<SliderAttachment> (state, outputId != nullptr ? outputId : "", outSlider);

    // The child controls inherit this look. It is a member of the strip, so the destructor has to
    // detach it before it goes.
    setLookAndFeel (&look);
    look.setDark (host.ioDark());

    for (auto* s : { &inSlider, &outSlider })
    {
        s->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
        s->setTextValueSuffix (" dB");
        // Set after the attachments exist, because making a JUCE slider attachment sets the
        // double-click value from the parameter's default; the later call wins. Out keeps 0 dB,
        // while In gets its own default back just below.
        s->setDoubleClickReturnValue (true, 0.0);
        s->setNumDecimalPlacesToDisplay (1);
        s->setWantsKeyboardFocus (false);
        addAndMakeVisible (*s);
    }
    if (auto* inGain = state.getParameter ("inGain"))
        inSlider.setDoubleClickReturnValue (true, inGain->convertFrom0to1 (inGain->getDefaultValue()));

    inSlider.setTooltip ("Input gain: turns the sound up or down before this plug-in hears it. Double-click to go "
                         "back to where it starts.");
    outSlider.setTooltip ("Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.");

    // Without a match the button stays invisible and matchAttachment null. resized() and
    // showsReadout() ask the host again, so its answer has to stay the same for the strip's
    // lifetime.
    if (host.ioHasMatch())
    {
        matchButton.setClickingTogglesState (true);
        matchButton.setWantsKeyboardFocus (false);
        matchButton.setMouseClickGrabsKeyboardFocus (false);
        matchButton.setTooltip ("Gain match: keeps the output as loud as the sound that came in, so that when you "
                                "change settings you hear what they do to the sound and not just a change in "
                                "loudness. It makes up for In and for whatever the plug-in does. Out is yours to "
                                "trim on top.");
        addAndMakeVisible (matchButton);
        matchAttachment = std::make_unique<ButtonAttachment> (state, "gainMatch", matchButton);
    }
    addAndMakeVisible (bypassToggle);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, "bypass", bypassToggle);

    // Tells the controls to take up the palette set above; sliders rebuild their text boxes on
    // this call.
    sendLookAndFeelChange();
    startTimer (125);
}

IoStrip::~IoStrip()
{
    setLookAndFeel (nullptr);
    // Attachments listen to the controls they were made with, so they have to go while those
    // controls still exist.
    bypassAttachment.reset();
    matchAttachment.reset();
    outAttachment.reset();
    inAttachment.reset();
}

void IoStrip::resized()
{
    const int w = getWidth(), h = getHeight();
    inSlider.setBounds (4, 6, 56, h - 18);
    outSlider.setBounds (w - 60, 6, 56, h - 18);
    const bool match = host.ioHasMatch();
    // The middle group is centred. Its 258 pixels are 80 for Match, an 8 gap, 66 for the readout,
    // a 20 gap and 84 for Bypass. In a strip of 728 x 78, x is 235 and y is 25: Match starts at
    // 235, the readout at 323 and Bypass at 409, ending at 493.
    int x = (w - (match ? 258 : 84)) / 2;
    const int y = (h - 28) / 2;
    if (match)
    {
        matchButton.setBounds (x, y, 80, 28);
        readoutArea = { x + 88, y, 66, 28 };
        x += 174;
    }
    bypassToggle.setBounds (x, y, 84, 28);
}

juce::String IoStrip::readoutText (float db)
{
    // The minus sign is given as UTF-8 bytes, which need the explicit CharPointer_UTF8. The number
    // is printed from the absolute value so that it brings no second sign: 2.34 reads "+2.3 dB",
    // and -0.04 reads as minus "0.0 dB".
    const juce::String sign = db >= 0.0f ? juce::String ("+") : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    return sign + juce::String (std::abs (db), 1) + " dB";
}

void IoStrip::paint (juce::Graphics& g)
{
    g.fillAll (look.palette.backgroundBottom);
    g.setColour (look.palette.inkDim.withAlpha ((juce::uint8) 0x29));
    g.fillRect (0, 0, getWidth(), 1);

    if (showsReadout())
    {
        g.setColour (look.palette.ink.withAlpha ((juce::uint8) 0xCC));
        g.setFont (familyFont (12.0f, true));
        g.drawText (readoutText (host.ioStage().matchReadout.load()), readoutArea, juce::Justification::centredLeft, true);
    }
}

void IoStrip::timerCallback()
{
    // The theme is polled, and the full repaint and look change are done just when it differs from
    // the one in use, not on each tick.
    if (look.dark != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
        sendLookAndFeelChange();
    }
    if (showsReadout() && ! readoutArea.isEmpty())
        repaint (readoutArea.getIntersection (getLocalBounds()));
}
} // namespace family
