// juce::dsp::NoiseGate<float> and the ballistics filter it runs on, compiled from JUCE's own
// sources. The plug-in's shared code does not include juce_dsp, and building the whole module
// would drag in juce_audio_formats as well; these two files are all the comparison needs.
#include <juce_dsp/juce_dsp.h>

#include <juce_dsp/processors/juce_BallisticsFilter.cpp>
#include <juce_dsp/widgets/juce_NoiseGate.cpp>
