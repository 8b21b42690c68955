#include "PluginProcessor.h"

// What every format's wrapper calls to make the plug-in. It has a file of its own so that the
// test build of the standalone program can link its counting subclass in its place.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GateProcessor();
}
