/*
 * Finds, loads and prepares the plug-in bundle the tool hosts, VST3 or LV2, and finds its
 * parameters by string ID. Bundles are looked for relative to the running executable and in the
 * usual VST3 folders. loadPlugin pins the bundle's shared library in memory, describes the bundle
 * with one format object and makes the first plug-in it holds with that same object, then sets a
 * mono or stereo layout before preparing it. findParameter accepts either the VST3 hashed number
 * or an LV2 ID that ends in the string ID.
 */
#include "hosting/PluginHost.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace kelvo::hosting
{
juce::File ownExecutable()
{
    // The kernel's own record of the running program: argv[0] is only a
    // name when the program was found through PATH.
    char path[4096] {};
    // readlink does not add a terminating NUL, so its returned length sizes the string; on failure
    // it returns -1 and JUCE's own lookup is used.
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (length > 0)
        return juce::File (juce::String::fromUTF8 (path, (int) length));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::Array<juce::File> defaultBundleCandidates()
{
    const juce::String name (KELVO_BUNDLE_NAME);
    const auto folder = ownExecutable().getParentDirectory();
    // The order is the search order: defaultBundle takes the first existing folder, and the same
    // list is reported when none exists.
    return {
        folder.getChildFile (name),                                                // a build folder
        folder.getSiblingFile ("lib").getChildFile ("vst3").getChildFile (name),   // PREFIX/bin -> PREFIX/lib/vst3
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (name),
        juce::File ("/usr/local/lib/vst3").getChildFile (name),
        juce::File ("/usr/lib/vst3").getChildFile (name),
    };
}

juce::File defaultBundle()
{
    for (const auto& candidate : defaultBundleCandidates())
        if (candidate.isDirectory())
            return candidate;
    return {};
}

juce::String noDefaultBundleMessage()
{
    juce::StringArray looked;
    for (const auto& candidate : defaultBundleCandidates())
        looked.add (candidate.getFullPathName());
    return "no " + juce::String (KELVO_BUNDLE_NAME) + " found (looked in " + looked.joinIntoString (", ")
           + "); name one with --plugin";
}

namespace
{
    // Takes ALSA's error-handler arguments and discards them, so ALSA's library messages never
    // reach the terminal.
    void ignoreAlsaMessage (const char*, int, const char*, int, const char*, ...) {}
}

void silenceAlsaMessages() { snd_lib_error_set_handler (ignoreAlsaMessage); }

bool isLv2Bundle (const juce::File& bundle) { return bundle.hasFileExtension ("lv2"); }

namespace
{
    // The format that reads a bundle: LV2 for NAME.lv2, VST3 otherwise.
    std::unique_ptr<juce::AudioPluginFormat> formatFor (const juce::File& bundle)
    {
        if (isLv2Bundle (bundle))
            return std::make_unique<juce::LV2PluginFormat>();
        return std::make_unique<juce::VST3PluginFormat>();
    }

    // The bundle's plug-ins as `format` sees them; that format object must
    // also make the instance (an LV2 format only knows the bundles it loaded).
    juce::OwnedArray<juce::PluginDescription> describeWith (juce::AudioPluginFormat& format, const juce::File& bundle)
    {
        // Pinned before the scan so the library stays mapped through whatever loading and
        // unloading the format does.
        keepModuleLoaded (bundle);
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, bundle.getFullPathName());
        return descriptions;
    }
}

juce::File moduleBinary (const juce::File& bundle)
{
    // An LV2 bundle holds its library at the top: NAME.lv2/NAME.so.
    if (isLv2Bundle (bundle))
        return bundle.getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    struct utsname machine
    {};
    // The machine name picks the architecture folder, e.g. x86_64-linux; x86_64 is used if uname
    // fails.
    const juce::String architecture = uname (&machine) == 0 ? machine.machine : "x86_64";
    return bundle.getChildFile ("Contents")
        .getChildFile (architecture + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

void keepModuleLoaded (const juce::File& bundle)
{
    // Static, so every call shares one set; the mutex serialises concurrent calls.
    static std::mutex guard;
    static std::set<std::string> pinned;

    const auto binary = moduleBinary (bundle).getFullPathName().toStdString();
    const std::lock_guard<std::mutex> lock (guard);
    // A library already pinned is not opened again; one that failed to open is not recorded and is
    // tried again on the next call.
    if (pinned.count (binary) != 0)
        return;

    // The handle is deliberately never closed: RTLD_NODELETE keeps the
    // library mapped even after every other handle to it is closed.
    if (dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr)
        pinned.insert (binary);
}

juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::File& bundle)
{
    // The format object is destroyed when this returns, so these descriptions serve for listing
    // only; loadPlugin keeps its format object alive to make the instance.
    return describeWith (*formatFor (bundle), bundle);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       int channels, juce::String& errorMessage)
{
    if (! bundle.exists())
    {
        errorMessage = "no plug-in bundle at " + bundle.getFullPathName();
        return {};
    }

    const auto format = formatFor (bundle);
    const auto descriptions = describeWith (*format, bundle);
    if (descriptions.isEmpty())
    {
        errorMessage = juce::String ("the bundle holds no ") + (isLv2Bundle (bundle) ? "LV2" : "VST3")
                       + " plug-in: " + bundle.getFullPathName();
        return {};
    }

    // Only the bundle's first plug-in is used.
    auto instance = format->createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, errorMessage);
    if (instance == nullptr)
        return {};

    // Any channel count other than 1 means stereo, on both the input and the output bus.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! instance->setBusesLayout (layout))
    {
        errorMessage = "the plug-in refused a " + juce::String (channels) + "-channel layout";
        return {};
    }

    // The rate and block size are set before prepareToPlay.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::uint32 vst3ParameterID (const juce::String& paramID)
{
    // hash = 31 * hash + character over the string, kept to 31 bits so it stays non-negative as a
    // signed 32-bit number; e.g. "ab" gives 31 * 97 + 98 = 3105.
    juce::uint32 hash = 0;
    for (auto t = paramID.getCharPointer(); ! t.isEmpty();)
        hash = 31u * hash + (juce::uint32) t.getAndAdvance();
    return hash & 0x7fffffffu;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& paramID)
{
    // A VST3 host sees the hashed number; an LV2 host the parameter's URI,
    // the plug-in's URI and the ID joined by ':'.
    const auto wanted = juce::String (vst3ParameterID (paramID));
    for (auto* parameter : plugin.getParameters())
        if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        {
            const auto id = withID->getParameterID();
            // The first parameter matching either form wins; parameters without a string ID are
            // skipped.
            if (id == wanted || id.endsWith (":" + paramID))
                return parameter;
        }
    return nullptr;
}
}
