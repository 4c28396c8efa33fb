// SPDX-License-Identifier: MIT
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
/** Pop-up help: shows a control's help text after the mouse rests on it, while the shared "help"
    preference is on; the help switch itself always shows its tip. When "ZA_TIPS" is set at
    construction, prints the help-text audit of its parent 120 ms later. Message thread only. */
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    explicit HelpTooltipWindow (juce::Component* parent, int delayMs = 700);
    ~HelpTooltipWindow() override;

    juce::String getTipFor (juce::Component&) override;

    /** Marks a component as the help switch, whose tip shows even with help off. */
    static void markAsHelpButton (juce::Component&);

    class Auditor : public juce::Timer
    {
    public:
        void timerCallback() override;
        juce::WeakReference<juce::Component> target;
    };
    Auditor auditor;
};

/** Prints one line per control of `parent`'s subtree: class, position, size, button text and
    help text (or "NO HELP TEXT"). */
void auditTooltips (juce::Component& parent, int depth);
} // namespace family
