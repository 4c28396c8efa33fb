// SPDX-License-Identifier: MIT
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
class IoStage;

/** What a family plug-in offers the family's widgets (I/O strip, level meters), which never see
    the processor class itself. All calls are cheap and made on the message thread; the references
    stay valid while the processor exists. */
class IoHost
{
public:
    virtual ~IoHost() = default;
    virtual juce::AudioProcessorValueTreeState& ioState() = 0;
    virtual IoStage& ioStage() = 0;
    /** ID of the output-gain parameter. */
    virtual const char* ioOutputId() const = 0;
    /** Whether the strip offers the gain-match button. */
    virtual bool ioHasMatch() const = 0;
    /** Whether the dark theme is on. */
    virtual bool ioDark() const = 0;
};
} // namespace family
