#pragma once

#include "plugin/PluginProcessor.h"

namespace kelvo
{
// The plug-in's window for a processor (its EditorFactory).
juce::AudioProcessorEditor* createEditor (KelvoMidiAudioProcessor& processor);
}
