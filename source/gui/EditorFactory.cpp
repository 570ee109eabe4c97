#include "gui/EditorFactory.h"

#include "gui/PluginEditor.h"

namespace kelvo
{
juce::AudioProcessorEditor* createEditor (KelvoMidiAudioProcessor& processor)
{
    return new KelvoMidiAudioProcessorEditor (processor, processor.getParameters());
}
}

// What the plug-in client instantiates: the processor with its window.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kelvo::KelvoMidiAudioProcessor (&kelvo::createEditor);
}
