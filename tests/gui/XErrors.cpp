// SPDX-License-Identifier: MIT
// A bare X server (Xvfb, no window manager) lacks the window-manager atoms that JUCE sets on its
// windows, and a plug-in build of JUCE leaves X errors to Xlib's default handler, which ends the
// process. Hosts run under a window manager; here such errors are reported and ignored.

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
int reportXError (Display*, XErrorEvent* e)
{
    static int reported = 0;
    if (reported++ == 0)
        std::fprintf (stderr, "(ignoring X errors from the missing window manager: error %d, request %d)\n", (int) e->error_code,
                      (int) e->request_code);
    return 0;
}

const bool installed = []
{
    XSetErrorHandler (reportXError);
    return true;
}();
} // namespace
