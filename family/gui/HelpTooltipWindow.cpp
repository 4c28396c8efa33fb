// SPDX-License-Identifier: MIT
#include "HelpTooltipWindow.h"
#include "family/Preferences.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
 #include <cxxabi.h>
#endif

namespace family
{
namespace
{
// Key under which markAsHelpButton leaves its flag in a component's property set. getTipFor looks
// up the same key, so both must go through this one constant.
const juce::Identifier helpButtonProperty { "familyHelpButton" };

std::string className (const juce::Component& c)
{
    const char* raw = typeid (c).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    // The demangler returns a malloc'd buffer, so the text is copied and the buffer given back
    // with std::free. On failure it returns null, and the raw type name below is used instead.
    if (char* demangled = abi::__cxa_demangle (raw, nullptr, nullptr, &status))
    {
        std::string name (demangled);
        std::free (demangled);
        return name;
    }
#endif
    return raw;
}
} // namespace

HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent, int delayMs) : juce::TooltipWindow (parent, delayMs)
{
    auditor.target = parent;
    if (std::getenv ("ZA_TIPS") != nullptr)
        auditor.startTimer (120);
}

HelpTooltipWindow::~HelpTooltipWindow() { auditor.stopTimer(); }

void HelpTooltipWindow::markAsHelpButton (juce::Component& c) { c.getProperties().set (helpButtonProperty, true); }

juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    // The preference is asked on each call, so switching help off takes effect without rebuilding
    // the window. An empty string makes JUCE show no tip.
    if (helpOn() || (bool) c.getProperties().getWithDefault (helpButtonProperty, false))
        return juce::TooltipWindow::getTipFor (c);
    return {};
}

void HelpTooltipWindow::Auditor::timerCallback()
{
    // Stopping first turns the repeating timer into a single shot.
    stopTimer();
    // The parent may have been deleted during the 120 ms wait; the weak reference then yields
    // null.
    auto* t = target.get();
    if (t == nullptr)
        return;
    std::printf ("--- help text audit of %s (%dx%d)\n", className (*t).c_str(), t->getWidth(), t->getHeight());
    auditTooltips (*t, 0);
    std::fflush (stdout);
}

void auditTooltips (juce::Component& parent, int depth)
{
    for (auto* c : parent.getChildren())
    {
        if (! c->isVisible() || c->getWidth() < 4 || c->getHeight() < 4)
            continue;
        auto* client = dynamic_cast<juce::TooltipClient*> (c);
        auto* button = dynamic_cast<juce::Button*> (c);
        const bool control = dynamic_cast<juce::Slider*> (c) != nullptr || button != nullptr || dynamic_cast<juce::ComboBox*> (c) != nullptr
            || client != nullptr;
        // Containers print no line of their own but still add a level of indentation for what they
        // hold.
        if (! control)
        {
            auditTooltips (*c, depth + 1);
            continue;
        }
        const auto tip = client != nullptr ? client->getTooltip() : juce::String();
        // A slider's inner parts, such as its text box, carry no tip of their own. They are
        // skipped with their children so that they are not listed as lacking one.
        if (tip.isEmpty() && dynamic_cast<juce::Slider*> (c->getParentComponent()) != nullptr)
            continue;
        const auto indent = juce::String::repeatedString ("  ", depth);
        std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n", indent.toRawUTF8(), className (*c).c_str(), c->getX(), c->getY(), c->getWidth(),
                     c->getHeight(), button != nullptr ? button->getButtonText().toRawUTF8() : "",
                     tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
        auditTooltips (*c, depth + 1);
    }
}
} // namespace family
