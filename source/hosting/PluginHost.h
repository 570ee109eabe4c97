#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads a Kelvo MIDI bundle the way a DAW does: through JUCE's VST3 or LV2
// hosting, by path. Used by the host-level tests and the command-line tools.
namespace kelvo::hosting
{
// The running program, as the kernel knows it (not as it was started).
juce::File ownExecutable();

// Where a tool looks for the VST3 when none is named, first to last: beside
// the program (a build folder), PREFIX/lib/vst3 for a program in PREFIX/bin,
// ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3.
juce::Array<juce::File> defaultBundleCandidates();

// The first of those that exists, or File() if none does.
juce::File defaultBundle();

// What to tell the user when defaultBundle() found none.
juce::String noDefaultBundleMessage();

// ALSA's library prints its own complaints to stderr (a machine without a
// sequencer gives "open /dev/snd/seq failed" when a plug-in lists MIDI
// devices); a tool says what matters itself. Call first thing in main().
void silenceAlsaMessages();

// Whether a bundle is an LV2 one (NAME.lv2); any other is read as a VST3.
bool isLv2Bundle (const juce::File& bundle);

// The shared library inside a bundle, for this machine's architecture.
juce::File moduleBinary (const juce::File& bundle);

// Loads a bundle's library for the rest of the process, as a DAW keeps a
// plug-in's library loaded while it runs. JUCE's hosting opens and closes
// the library around every scan and instance; pinned, those closes only
// drop a reference. Unloading a module that has thread-local storage and
// loading it again leaves stale entries in the C library's per-thread
// records, which LeakSanitizer then reads as memory ranges and crashes
// on at exit. Called by describeBundle and loadPlugin; harmless to repeat.
void keepModuleLoaded (const juce::File& bundle);

// Describes the plug-ins the bundle offers; empty if it cannot be scanned.
juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::File& bundle);

// A prepared instance with the given main-bus width (1 or 2 channels), or
// null with errorMessage set.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       int channels, juce::String& errorMessage);

// The 32-bit VST3 parameter ID a host sees for a parameter's string ID:
// h = 31 * h + character over the string, top bit cleared.
juce::uint32 vst3ParameterID (const juce::String& paramID);

// The hosted parameter for one of the plug-in's string IDs, or null.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& paramID);
}
