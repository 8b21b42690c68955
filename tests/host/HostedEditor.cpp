/*
 * Replaces Xlib's process-wide error handler with one that ignores errors.
 */
#include "HostedEditor.h"

#include <X11/Xlib.h>

namespace kov::test
{
void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
} // namespace kov::test
