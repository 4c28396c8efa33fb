// SPDX-License-Identifier: MIT
#include "plugin/editor/PluginEditor.h"
#include "family/gui/ScalingEditor.h"
#include "plugin/PluginProcessor.h"

namespace
{
// These texts reach the user only through setTooltip, in the EngineSwitch, RoomHeardLine and
// editor constructors, so a change here touches no parameter or saved state.
constexpr const char* focusHelp = "How far the voice is pulled out of its room. 0 is the sound as recorded; more takes "
                                  "away the echo and the wash behind the voice so it sounds closer and leaner. Use "
                                  "Listen to hear what is being taken away.";
constexpr const char* roomHelp = "How long the room rings. Small rooms are short, halls are long.";
constexpr const char* startHelp = "How long after a sound ZA Quelm starts treating what follows as reverb. Later "
                                  "keeps more of the original sound and the early reflections.";
constexpr const char* listenHelp = "Listen to what is being removed";
constexpr const char* classicHelp = "The classic engine: estimates how the room's tail dies away and turns down "
                                    "what it fills. Light on the computer.";
constexpr const char* predictHelp = "The prediction engine: learns how the room repeats the voice and takes that out. "
                                    "A cleaner, more natural voice; costs more of the computer.";
constexpr const char* linkHelp = "Two microphones in one room: predict each channel from both, which takes out more "
                                 "of the room. Turn off for channels that have nothing in common.";
// "Off" here is the toggle unlit, which voiceToggle's attachment writes as choice value 0; lit is
// 1.
constexpr const char* voiceHelp = "The prediction engine's ear for the voice: a small network trained on voices in rooms "
                                  "tells it how much of each moment is the voice itself, and it takes out more of the "
                                  "room. Off: it learns from the sound as heard.";
constexpr const char* roomHeardHelp = "The room ZA Quelm hears in the playing audio. Click to set Room to it.";

// Rounds to hundredths, halves away from zero: 0.704 becomes 0.70 and 0.706 becomes 0.71. The
// result therefore lies on the 0.01 grid of the Room parameter.
float roomStep (float seconds) { return std::round (seconds * 100.0f) / 100.0f; } // Room's own step
} // namespace

RoomHeardLine::RoomHeardLine() : juce::Button ("room heard")
{
    setTooltip (roomHeardHelp);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

RoomHeardLine::~RoomHeardLine() = default;

// The editor's timer calls this on each tick while the estimate is trusted, so it does work only
// when the line would look different. It leaves visibility to the caller.
bool RoomHeardLine::show (float heardSeconds, float roomSeconds)
{
    // Clamped to Room's own range in the parameter table, so a click can always be honoured: 4.2 s
    // heard is shown and offered as 3.00.
    const float value = roomStep (juce::jlimit (0.2f, 3.0f, heardSeconds));
    // The 1.0e-4 absorbs float error at the edge of the tolerance: Room 0.70 against 0.75 heard
    // differs by slightly more than 0.05 in floats, yet has to count as a match. At 0.76 it no
    // longer does.
    const bool same = std::abs (roomSeconds - value) <= 0.05f + 1.0e-4f;
    // Exact comparison works because both values went through roomStep, and equal hundredths give
    // equal floats. The initial heard of 0 lies below the clamp's 0.2, so the first call always
    // gets past this test.
    if (value == heard && same == matches)
        return false;
    heard = value;
    matches = same;
    // A disabled button takes no clicks, so the line turns into a plain note while Room agrees.
    setEnabled (! matches);
    setMouseCursor (matches ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    repaint();
    return true;
}

// Two decimals, matching the text of the Room knob: 0.7 reads "room heard: 0.70 s".
juce::String RoomHeardLine::valueText() const { return "room heard: " + juce::String (heard, 2) + " s"; }

juce::String RoomHeardLine::actionText() const { return matches ? "Room is set to it" : "set Room"; }

void RoomHeardLine::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // Both parts centred together under the Listen pill.
    const auto& pal = familyPalette (*this);
    const auto font = familyFont (12.0f, false);
    // The separator is written as UTF-8 bytes and so needs fromUTF8; juce::String's plain char
    // constructor expects ASCII. It belongs to the value part, so it is measured and dimmed with
    // it.
    const auto value = valueText() + juce::String::fromUTF8 ("  \xc2\xb7  ");
    const auto action = actionText();
    // Rounded up with a pixel to spare, so that a fraction of a pixel doesn't make drawText
    // shorten the text with an ellipsis.
    const float valueWidth = std::ceil (juce::GlyphArrangement::getStringWidth (font, value)) + 1.0f;
    const float actionWidth = std::ceil (juce::GlyphArrangement::getStringWidth (font, action)) + 1.0f;
    auto area = getLocalBounds().toFloat();
    // In a line too narrow for both parts the width stops at the component's own, and the action
    // text is the first to be shortened.
    area = area.withSizeKeepingCentre (std::min (area.getWidth(), valueWidth + actionWidth), area.getHeight());
    g.setFont (font);
    g.setColour (pal.inkDim);
    // removeFromLeft also shrinks area, which leaves the rest for the action text; the value has
    // to be drawn first.
    g.drawText (value, area.removeFromLeft (valueWidth), juce::Justification::centredLeft, true);
    g.setColour (matches ? pal.inkDim : (highlighted ? pal.ink : pal.accent));
    g.drawText (action, area, juce::Justification::centredLeft, true);
}

// The attachment is declared after the buttons, so they exist before its callback can run and
// outlive it on destruction.
EngineSwitch::EngineSwitch (juce::RangedAudioParameter& engine)
    : classicButton (ID::engineNames[0]), predictButton (ID::engineNames[1]), attachment (engine, [this] (float index) { show (index); })
{
    classicButton.setTooltip (classicHelp);
    predictButton.setTooltip (predictHelp);
    classicButton.onClick = [this] { choose (0); };
    predictButton.onClick = [this] { choose (1); };
    for (auto* b : { &classicButton, &predictButton })
    {
        b->setClickingTogglesState (false); // the parameter decides what is lit
        addAndMakeVisible (*b);
    }
    // The attachment calls back only on changes; without this, neither pill would be lit until the
    // engine first changed.
    attachment.sendInitialUpdate();
}

EngineSwitch::~EngineSwitch() = default;

void EngineSwitch::resized()
{
    auto area = getLocalBounds();
    // Six pixels stay free between the pills: a width of 150 gives 72 + 6 + 72. An odd width adds
    // its spare pixel to the gap.
    const int half = (area.getWidth() - 6) / 2;
    classicButton.setBounds (area.removeFromLeft (half));
    predictButton.setBounds (area.removeFromRight (half));
}

// Only the parameter is written here. The pills change when the attachment reports the new value
// to show(), the same path a change from the host takes.
void EngineSwitch::choose (int index) { attachment.setValueAsCompleteGesture ((float) index); }

void EngineSwitch::show (float index)
{
    // Sending no notification matters: a notified state change would run onClick and write the
    // parameter again from inside its own update.
    classicButton.setToggleState (index < 0.5f, juce::dontSendNotification);
    predictButton.setToggleState (index >= 0.5f, juce::dontSendNotification);
}

// The attachments are declared after the controls they bind, so they are built later and destroyed
// earlier. ID::engine has to exist in the processor's parameters, since the pointer returned for
// it is dereferenced at once. The voice power is a choice of two, which lets a button attachment
// drive it as 0 and 1.
LumAudioProcessorEditor::LumAudioProcessorEditor (LumAudioProcessor& p)
    : processor (p), focusSlider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      roomSlider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      startSlider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow),
      engineSwitch (*p.parameters.getParameter (ID::engine)), focusAttachment (p.parameters, ID::amount, focusSlider),
      roomAttachment (p.parameters, ID::room, roomSlider), startAttachment (p.parameters, ID::start, startSlider),
      listenAttachment (p.parameters, ID::listen, listenToggle), linkAttachment (p.parameters, ID::link, linkToggle),
      voiceAttachment (p.parameters, ID::voicePower, voiceToggle)
{
    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (focusSlider);
    focusSlider.setDoubleClickReturnValue (true, 50.0);
    focusSlider.setTooltip (focusHelp);

    for (auto* knob : { &roomSlider, &startSlider })
    {
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
        addAndMakeVisible (*knob);
    }
    roomSlider.setDoubleClickReturnValue (true, 0.7);
    startSlider.setDoubleClickReturnValue (true, 90.0); // a useful start for speech, not the parameter's default

    // The slider attachments install their own text functions and double-click values when built,
    // in the initialiser list. These settings have to come after that, or they would be
    // overwritten.
    roomSlider.textFromValueFunction = [] (double v) { return juce::String (v, 2) + " s"; };
    roomSlider.setTooltip (roomHelp);
    startSlider.textFromValueFunction = [] (double v) { return juce::String (juce::roundToInt (v)) + " ms"; };
    startSlider.setTooltip (startHelp);
    listenToggle.setTooltip (listenHelp);
    // Assigning a text function doesn't redraw the box, which would keep the attachment's text
    // until the value next changed.
    roomSlider.updateText();
    startSlider.updateText();

    addAndMakeVisible (listenToggle);
    // The click changes only the shared state; timerCallback notices the difference and recolours
    // the window on its next tick.
    themeButton.onClick = [this] { processor.themeState.toggle(); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);
    roomHeardLine.onClick = [this] { applyRoomHeard(); };
    addChildComponent (roomHeardLine); // after the design's controls, which keep their order
    addAndMakeVisible (engineSwitch);
    linkToggle.setTooltip (linkHelp);
    // Added hidden, because showLink decides from the channel count whether it appears.
    addChildComponent (linkToggle);
    voiceToggle.setTooltip (voiceHelp);
    addAndMakeVisible (voiceToggle);
    showLink();

    lookAndFeel.setDark (processor.themeState.isDark());
    sendLookAndFeelChange();
    family::noKeysOnButtons (*this);
    // Setting the size runs resized(), which fills the rectangles paint() draws from, so the
    // controls are all in place by now.
    setSize (700, 384);
    startTimer (33);
}

LumAudioProcessorEditor::~LumAudioProcessorEditor()
{
    stopTimer();
    // The look-and-feel is a member and is destroyed before the Component base, so the component
    // has to let go of it first.
    setLookAndFeel (nullptr);
}

// Lays out the controls and stores the rectangles that paint() reuses, so drawn parts and controls
// move together. At 700 x 384 the panel is (24, 58, 652, 312), the card (34, 248, 632, 112) and
// the slider row (56, 176, 588, 32).
void LumAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    themeButton.setBounds (w - 52, 20, 28, 28);
    helpButton.setBounds (w - 86, 20, 28, 28);
    focusPanel = { 24, 58, w - 48, h - 72 };
    settingsCard = { 34, h - 136, w - 68, 112 };
    focusRow = { 56, h - 208, w - 112, 32 };
    roomColumn = { settingsCard.getX(), settingsCard.getY(), 110, settingsCard.getHeight() };
    startColumn = { settingsCard.getX() + 110, settingsCard.getY(), 110, settingsCard.getHeight() };
    focusSlider.setBounds (focusRow);

    const auto knobIn = [] (juce::Rectangle<int> column)
    {
        // The top 32 pixels of the column stay free for the caption paint() draws there. A 110 x
        // 112 column at (34, 248) gives a knob at (42, 280), 94 x 78. The clamps keep a tiny
        // window from producing negative sizes.
        return juce::Rectangle<int> (column.getX() + 8, column.getY() + 32, std::max (column.getWidth() - 16, 0),
                                     std::max (std::max (column.getHeight() - 30, 0) - 4, 0));
    };
    roomSlider.setBounds (knobIn (roomColumn));
    startSlider.setBounds (knobIn (startColumn));
    listenToggle.setBounds (settingsCard.getX() + 236, settingsCard.getY() + std::max (settingsCard.getHeight(), 0) / 2 - 14,
                            std::max (settingsCard.getWidth() - 252, 0), 28);
    // In the header's free space between the name and the maker's, clear of every other control.
    engineSwitch.setBounds (w / 2 - 75, 21, 150, 26);
    // In the free space under the Listen pill, as wide.
    roomHeardLine.setBounds (listenToggle.getX(), listenToggle.getBottom() + 4, listenToggle.getWidth(), 18);
    // Above it, level with the knobs' names: Link (stereo) on the left, the voice power on the right.
    const int half = std::max (listenToggle.getWidth() - 8, 0) / 2;
    // With Listen 380 wide, each half is 186, leaving 8 pixels between the two. They end 6 pixels
    // above Listen at the design size.
    linkToggle.setBounds (listenToggle.getX(), settingsCard.getY() + 8, half, 28);
    voiceToggle.setBounds (listenToggle.getRight() - half, settingsCard.getY() + 8, half, 28);
}

void LumAudioProcessorEditor::showLink()
{
    // Shown where there are two channels to link; it acts with the prediction engine only.
    linkToggle.setVisible (processor.getTotalNumInputChannels() == 2);
    // The raw value is the choice's index, 0 or 1, so 0.5 separates the engines.
    const bool predicting = processor.parameters.getRawParameterValue (ID::engine)->load() > 0.5f;
    for (auto* toggle : { &linkToggle, &voiceToggle })
    {
        // Disabling leaves the parameters alone, so both settings return as they were when the
        // prediction engine is chosen again.
        toggle->setEnabled (predicting);
        toggle->setAlpha (predicting ? 1.0f : 0.45f);
    }
}

void LumAudioProcessorEditor::applyRoomHeard()
{
    auto* room = processor.parameters.getParameter (ID::room);
    // The checks are repeated here because the method is public and can be called without a click
    // on the line.
    if (room == nullptr || roomHeardLine.matches || ! roomHeardLine.isVisible())
        return;
    room->beginChangeGesture();
    // The host takes values in 0..1, hence the conversion. The line itself turns to "Room is set
    // to it" on the next tick, when show() compares again.
    room->setValueNotifyingHost (room->convertTo0to1 (roomHeardLine.heard));
    room->endChangeGesture();
}

void LumAudioProcessorEditor::timerCallback()
{
    const bool dark = processor.themeState.isDark();
    // Polling catches a theme change wherever it was made. The comparison keeps the look-and-feel
    // change, which goes to every child, from being sent on each tick.
    if (dark != lookAndFeel.dark)
    {
        lookAndFeel.setDark (dark);
        sendLookAndFeelChange();
    }

    const auto n = processor.blockCount.load();
    // Only a difference in the block count matters, not its direction, so a wrapped counter does
    // no harm.
    idleTicks = n == lastBlockCount ? idleTicks + 1 : 0;
    lastBlockCount = n;
    // Audio counts as stopped on the sixth tick in a row without a new block, about 200 ms;
    // shorter gaps between blocks don't make the readout drop.
    audioRunning = idleTicks < 6;

    const bool trusted = processor.roomHeardTrusted.load();
    if (trusted)
        roomHeardLine.show (processor.roomHeard.load(), processor.parameters.getRawParameterValue (ID::room)->load());
    // Shown after the text is updated, so the line never appears with a stale estimate.
    roomHeardLine.setVisible (trusted);
    showLink();
    // Needed on every tick even if nothing was set, because the reduction readout falls a step
    // with each paint.
    repaint();
}

// In the default rounding mode 42.5 gives "42" and 43.5 gives "44".
juce::String LumAudioProcessorEditor::focusText (float amount) { return juce::String ((int) std::nearbyint (amount)); }

juce::String LumAudioProcessorEditor::reductionText (float db)
{
    // The sign appears only where the rounded number isn't zero: 0.04 reads "0.0 dB", 3.2 reads
    // "-3.2 dB".
    return juce::String (db > 0.05f ? "-" : "") + juce::String (db, 1) + " dB";
}

void LumAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& pal = lookAndFeel.palette;
    const bool dark = lookAndFeel.dark;
    const int w = getWidth(), h = getHeight();

    g.setGradientFill (juce::ColourGradient (pal.backgroundTop, 0.0f, 0.0f, pal.backgroundBottom, 0.0f, (float) h, false));
    g.fillAll();

    // The logo, on a 1/55 px grid.
    const auto u = [] (float units) { return units / 55.0f; };
    g.setColour (pal.accent);
    // In pixels, an ellipse of about 15.7 x 20.1 with its top left at (30, 23.9).
    g.fillEllipse (u (1650), u (1316), u (864), u (1104));
    juce::Path leaf;
    leaf.startNewSubPath (u (2082), u (1328));
    // Two curves, out to the tip and back to the starting point, enclose the leaf.
    leaf.cubicTo (u (2082), u (1172), u (2226), u (1100), u (2382), u (1124));
    leaf.cubicTo (u (2358), u (1280), u (2226), u (1364), u (2082), u (1328));
    leaf.closeSubPath();
    g.setColour (juce::Colour (dark ? 0xFF8FBD73 : 0xFF6E9F57));
    g.fillPath (leaf);
    g.setColour (juce::Colour (dark ? 0xFF6A9A52 : 0xFF4F7A3C));
    g.drawLine (u (2082), u (1328), u (2058), u (1196), 1.0f);

    g.setColour (pal.ink);
    g.setFont (familyFont (21.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("za quelm", juce::Rectangle<float> (58, 18, 200, 28), juce::Justification::centredLeft, true);
    g.setColour (pal.inkDim);
    g.setFont (familyFont (11.0f, true));
    // The right edge falls at w - 98, 12 pixels short of the help button.
    g.drawText ("zarnet audio", juce::Rectangle<float> ((float) (w - 298), 22, 200, 20), juce::Justification::centredRight, true);

    // Without running audio and a signal the target is 0, so the last reduction measured doesn't
    // stay on display.
    const float target = audioRunning && processor.signalPresent.load() ? processor.reductionDb.load() : 0.0f;
    // Rises at once and falls by 8 % per paint, never below the target: from 12 dB to 11.04, then
    // 10.16, about half after eight or nine paints. The pace therefore follows the repaints,
    // normally one per timer tick.
    shownReduction = shownReduction < target ? target : std::max (target, 0.92f * shownReduction);

    const auto panel = focusPanel.toFloat();
    // The cast selects withAlpha's 8-bit overload; a plain int would be ambiguous between that and
    // the float one.
    g.setColour (pal.panel.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (pal.inkDim.withAlpha ((juce::uint8) (dark ? 0x38 : 0x33)));
    // Inset by half a pixel so the one-pixel stroke fills whole pixels instead of blurring over
    // two.
    g.drawRoundedRectangle (panel.getX() + 0.5f, panel.getY() + 0.5f, std::max (panel.getWidth() - 1.0f, 0.0f),
                            std::max (panel.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);

    // Centred halfway between the panel's top and the slider row: (58 + 176) / 2 = 117 at the
    // design size, so the area runs from 89 to 145.
    const juce::Rectangle<float> valueArea (panel.getX(), (float) (focusPanel.getY() + focusRow.getY()) * 0.5f - 28.0f, panel.getWidth(),
                                            56.0f);
    // Skips the text layout when a partial repaint doesn't touch the number.
    if (g.clipRegionIntersects (valueArea.getSmallestIntegerContainer()))
    {
        juce::AttributedString text;
        text.setJustification (juce::Justification::horizontallyCentred);
        text.append (focusText (processor.parameters.getRawParameterValue (ID::amount)->load()), familyFont (42.0f, true), pal.ink);
        text.append (" %", familyFont (14.0f, true), pal.inkDim);
        juce::TextLayout layout;
        layout.createLayout (text, valueArea.getWidth());
        layout.draw (g, valueArea);
    }

    const float b = (float) (focusRow.getBottom() + 8);
    g.setColour (pal.inkDim);
    g.setFont (familyFont (13.0f, false));
    g.drawText ("as recorded", juce::Rectangle<float> ((float) focusRow.getX() + 4, b, 100, 16), juce::Justification::centredLeft, true);
    g.drawText ("focused", juce::Rectangle<float> ((float) (focusRow.getRight() - 104), b, 100, 16), juce::Justification::centredRight,
                true);

    const float cx = (float) (focusRow.getX() + focusRow.getWidth() / 2);
    g.setColour (pal.well);
    g.fillRoundedRectangle (cx - 100.0f, b + 6.5f, 110.0f, 3.0f, 1.5f);
    // The bar is full at 12 dB: 6 dB fills 55 of its 110 pixels, and anything above 12 shows only
    // in the number.
    const float fill = juce::jlimit (0.0f, 1.0f, shownReduction / 12.0f);
    g.setColour (pal.accent);
    // At least 3 pixels wide, as much as it is high, so a round dot remains at zero.
    g.fillRoundedRectangle (cx - 100.0f, b + 6.5f, std::max (3.0f, 110.0f * fill), 3.0f, 1.5f);
    g.setColour (shownReduction > 0.15f ? pal.ink : pal.inkDim);
    g.setFont (familyFont (12.0f, true));
    g.drawText (reductionText (shownReduction), juce::Rectangle<float> (cx + 18.0f, b, 70, 16), juce::Justification::centredLeft, true);

    juce::Path card;
    card.addRoundedRectangle (settingsCard.toFloat(), 12.0f);
    // Drawn before the card's fill, which then covers it; the fill is translucent, so the order
    // affects the look.
    juce::DropShadow (juce::Colours::black.withAlpha (std::min (0.05f * pal.shadowStrength, 0.6f)), 10, { 0, 2 }).drawForPath (g, card);
    g.setColour (pal.panel.withAlpha ((juce::uint8) 0x99));
    g.fillPath (card);
    g.setColour (pal.inkDim.withAlpha ((juce::uint8) 0x4C));
    g.strokePath (card, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The captions end at 26 pixels below the card's top, just above the knobs, which begin at 32.
    // Changing either offset means changing the one in resized() too.
    family::drawCaption (g, lookAndFeel, "Room", { roomColumn.getX(), settingsCard.getY() + 12, roomColumn.getWidth(), 14 });
    family::drawCaption (g, lookAndFeel, "Start", { startColumn.getX(), settingsCard.getY() + 12, startColumn.getWidth(), 14 });
}
