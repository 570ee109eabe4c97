#include "plugin/PluginProcessor.h"

namespace kelvo
{
// Shared by every instance loaded in the process, from load to unload.
LevelTable KelvoMidiAudioProcessor::volume_data;
std::mutex KelvoMidiAudioProcessor::volume_data_guard;

void KelvoMidiAudioProcessor::publishLevel (int port, float value)
{
    const std::lock_guard<std::mutex> lock (volume_data_guard);
    volume_data.push (port, value);
}

bool KelvoMidiAudioProcessor::takeLevel (int port, float& value)
{
    const std::lock_guard<std::mutex> lock (volume_data_guard);
    return volume_data.takeNewest (port, value);
}
}
