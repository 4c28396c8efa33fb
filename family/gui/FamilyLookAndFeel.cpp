// SPDX-License-Identifier: MIT
#include "FamilyLookAndFeel.h"

#include <cctype>

namespace
{
juce::Rectangle<float> pillOf (const juce::Component& c)
{
    // One pixel is left free on every side, so a 100 by 30 component gives a 98 by 28 pill. The
    // clamp keeps the size from going negative on components under two pixels.
    return { 1.0f, 1.0f, (float) std::max (0, c.getWidth() - 2), (float) std::max (0, c.getHeight() - 2) };
}

juce::Rectangle<float> insetPillOf (const juce::Component& c)
{
    // Half a pixel further in than pillOf, for outlines: a 1.2 pixel stroke reaches 0.6 outwards
    // from 1.5, to 0.9, and so stays inside the component.
    return { 1.5f, 1.5f, (float) std::max (0, c.getWidth() - 3), (float) std::max (0, c.getHeight() - 3) };
}

bool isDisabled (const juce::Component& c)
{
    return ! c.isEnabled(); // isEnabled is false when any ancestor is disabled
}

// A flag set on the component itself through its properties; one never set reads as false.
bool property (const juce::Component& c, const char* name) { return (bool) c.getProperties().getWithDefault (name, false); }
} // namespace

FamilyLookAndFeel::FamilyLookAndFeel()
{
    palette.backgroundTop = palette.backgroundBottom = palette.panel = palette.overlay = palette.ink = palette.inkDim = palette.well =
        palette.accent = palette.alert = palette.onAccent = palette.knob = palette.sunken = palette.raised = palette.leafAccent =
            juce::Colour (0x00000000);
    setDark (false);
}

FamilyLookAndFeel::~FamilyLookAndFeel() = default;

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    // The palette has to be replaced before the calls below, because they hand its present colours
    // to the framework. A later change to the palette alone would leave those colours behind.
    palette = dark ? FamilyPalette::dark() : FamilyPalette::light();
    setColour (juce::Slider::textBoxTextColourId, palette.inkDim);
    // Outline and background are fully transparent, so a slider's text box shows only its text.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxHighlightColourId, palette.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::Label::textColourId, palette.inkDim);
    setColour (juce::TextEditor::textColourId, palette.ink);
    setColour (juce::TextEditor::backgroundColourId, palette.well);
    setColour (juce::TextEditor::highlightColourId, palette.accent.withAlpha ((juce::uint8) 0x4C));
    setColour (juce::CaretComponent::caretColourId, palette.accent);
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto p = pillOf (button);
    if (! isDisabled (button) && property (button, "quiet"))
    {
        const juce::uint8 alpha = down ? 0x40 : highlighted ? 0x26 : 0x00;
        g.setColour (palette.accent.withAlpha (alpha));
        g.fillRoundedRectangle (p, p.getHeight() / 2);
        const auto q = insetPillOf (button);
        g.setColour (palette.accent.withAlpha ((juce::uint8) 0xB2));
        g.drawRoundedRectangle (q, q.getHeight() / 2, 1.2f);
        return;
    }
    const auto fill = isDisabled (button) ? palette.well
        : down                            ? palette.accent.darker (0.2f)
        : highlighted                     ? palette.accent.brighter (0.1f)
                                          : palette.accent;
    g.setColour (fill);
    g.fillRoundedRectangle (p, p.getHeight() / 2);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Follows the order of drawButtonBackground, with disabled before quiet, so the text colour
    // always fits the fill beneath it.
    g.setColour (isDisabled (button) ? palette.inkDim : property (button, "quiet") ? palette.accent : palette.onAccent);
    g.setFont (familyFont (13.0f, false));
    // One line at a minimum scale of 1.0: text that is too long is cut with an ellipsis, not
    // squeezed.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& toggle, bool highlighted, bool)
{
    const auto p = pillOf (toggle);
    juce::Colour text;
    // On is a tinted pill with an accent outline and full ink; off is an outline alone with the
    // text at about 75 % opacity.
    if (toggle.getToggleState())
    {
        g.setColour (palette.accent.withAlpha ((juce::uint8) (highlighted ? 0x3D : 0x2B)));
        g.fillRoundedRectangle (p, p.getHeight() / 2);
        const auto q = insetPillOf (toggle);
        g.setColour (palette.accent);
        g.drawRoundedRectangle (q, q.getHeight() / 2, 1.3f);
        text = palette.ink;
    }
    else
    {
        g.setColour (highlighted ? palette.inkDim : palette.well);
        g.drawRoundedRectangle (p, p.getHeight() / 2, 1.3f);
        text = palette.ink.withAlpha ((juce::uint8) 0xBF);
    }
    g.setColour (text);
    g.setFont (familyFont (13.0f, false));
    g.drawText (toggle.getButtonText(), p, juce::Justification::centred, true);
}

// The label's own font is not consulted, so setting one on a label has no effect under this look.
juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&) { return familyFont (12.0f, true); }

void FamilyLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                          juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height / 2.0f;
    const float left = (float) x + 14.0f, right = (float) (x + width) - 14.0f;
    const bool bipolar = family::isBipolar (slider);
    const float zx = bipolar ? (left + right) / 2.0f : left;

    g.setColour (palette.well);
    g.fillRoundedRectangle (left - 6.0f, cy - 3.0f, right - left + 12.0f, 6.0f, 3.0f);
    g.setColour (palette.accent.withAlpha ((juce::uint8) (dark ? 0xB2 : 0x8C)));
    g.fillRoundedRectangle (std::min (sliderPos, zx), cy - 3.0f, std::abs (sliderPos - zx), 6.0f, 3.0f);
    if (bipolar)
    {
        g.setColour (palette.inkDim.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (zx - 0.75f, cy - 9.0f, 1.5f, 18.0f, 0.75f);
    }
    family::drawThumb (g, { sliderPos, cy }, 26.0f, std::min (0.18f * palette.shadowStrength, 0.6f), 8, 2, palette.knob, 9.0f,
                       palette.accent);
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                                          float endAngle, juce::Slider& slider)
{
    const bool leaf = property (slider, "leaf");
    const juce::Rectangle<float> area ((float) x + 6.0f, (float) y + 6.0f, (float) std::max (0, width - 12),
                                       (float) std::max (0, height - 12));
    const float r = std::min (area.getWidth(), area.getHeight()) / 2.0f;
    const auto centre = area.getCentre();
    const float ar = r - 2.0f;
    const float zero = family::isBipolar (slider) ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, ar, ar, 0.0f, startAngle, endAngle, true);
    g.setColour (palette.well);
    g.strokePath (background, stroke);

    const float a0 = startAngle + std::min (sliderPos, zero) * (endAngle - startAngle);
    const float a1 = startAngle + std::max (sliderPos, zero) * (endAngle - startAngle);
    const auto valueColour = leaf ? palette.leafAccent : palette.accent;
    if (a1 - a0 > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, ar, ar, 0.0f, a0, a1, true);
        g.setColour (valueColour);
        g.strokePath (value, stroke);
    }

    const float theta = startAngle + sliderPos * (endAngle - startAngle);
    const juce::Point<float> thumb (centre.x + ar * std::sin (theta), centre.y - ar * std::cos (theta));
    family::drawThumb (g, thumb, 12.0f, std::min (0.16f * palette.shadowStrength, 0.6f), 5, 1, palette.knob, 5.0f, valueColour);
}

int FamilyLookAndFeel::getSliderThumbRadius (juce::Slider& s)
{
    switch (s.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal:
            return 14;
        default:
            // Half the width, at most 12: a slider 16 pixels wide gets 8.
            return std::min (12, (int) ((float) s.getWidth() * 0.5f));
    }
}

const FamilyPalette& familyPalette (const juce::Component& c)
{
    // The result refers to the look-and-feel's own palette, so it shows a later setDark and must
    // not be kept beyond that object's life.
    if (auto* laf = dynamic_cast<FamilyLookAndFeel*> (&c.getLookAndFeel()))
        return laf->palette;
    // Static because a reference is returned; it is built once, at the first call that needs it.
    static const FamilyPalette fallback = FamilyPalette::light();
    return fallback;
}

namespace family
{
void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& laf, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (laf.palette.inkDim);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.12f));
    juce::String upper;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto ch = p.getAndAdvance();
        // Only ASCII letters are raised, since toupper is defined just for small values; other
        // characters, such as an accented letter, pass through unchanged.
        upper += (juce::juce_wchar) (ch < 128 ? std::toupper ((int) ch) : (int) ch);
    }
    g.drawText (upper, area.toFloat(), juce::Justification::centred, true);
}

// Both comparisons are strict, so a range that merely touches zero, such as 0 to 1, is not
// bipolar. Both slider drawings choose the origin of their fill by this.
bool isBipolar (const juce::Slider& s) { return s.getMinimum() < 0.0 && s.getMaximum() > 0.0; }

void drawThumb (juce::Graphics& g, juce::Point<float> centre, float diameter, float shadowOpacity, int shadowRadius, int shadowOffsetY,
                juce::Colour fill, float dotDiameter, juce::Colour dot)
{
    juce::Path thumb;
    thumb.addEllipse (centre.x - diameter / 2.0f, centre.y - diameter / 2.0f, diameter, diameter);
    juce::DropShadow (juce::Colours::black.withAlpha (shadowOpacity), shadowRadius, { 0, shadowOffsetY }).drawForPath (g, thumb);
    g.setColour (fill);
    g.fillPath (thumb);
    g.setColour (dot);
    g.fillEllipse (centre.x - dotDiameter / 2.0f, centre.y - dotDiameter / 2.0f, dotDiameter, dotDiameter);
}
} // namespace family
