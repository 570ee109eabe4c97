#pragma once

#include <juce_core/juce_core.h>

namespace kelvo
{
// Checks a saved-state block before anything parses it: the framework's XML
// framing ("VC2!", a 32-bit length, the text) with text that is well-formed
// UTF-8 up to its first zero byte or the end of the stated length. JUCE's
// XML reader can loop forever on some invalid UTF-8, so a damaged project
// must be turned away here.
bool isReadableStateBlock (const void* data, int sizeInBytes);
}
