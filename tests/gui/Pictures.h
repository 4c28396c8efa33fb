// SPDX-License-Identifier: MIT
#pragma once

#include "tests/TestPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace test
{
/** Writes `image` as a PNG into the build folder's "pictures", for a person to look at. */
inline void savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (testPaths::pictureDir);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    if (auto stream = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *stream);
}
} // namespace test
