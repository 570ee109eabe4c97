#pragma once

// The layers of state a host hands a VST3 plug-in when a project opens, as
// the component-state fuzzer feeds them and the test suite replays its
// corpus. An input's first byte picks the layer:
//   0  a component state as it is: the plug-in's block, then the framework's
//      private data and its trailer
//   1  a whole project as JUCE's VST3 hosting saves one: the "VC2!" header,
//      the XML, the component and controller states in base64
//   2  the framework's private data alone, behind an honest plug-in block
//   3  a component state inside an honest project (header, XML, base64)
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace kelvo::testing
{
inline const char* const privateDataIdentifier = "JUCEPrivateData";

// A project as JUCE's VST3 hosting writes one (controller state optional).
inline juce::MemoryBlock projectOf (const void* componentState, size_t size, const juce::MemoryBlock& controllerState)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (componentState, size).toBase64Encoding());
    if (controllerState.getSize() > 0)   // a controller that saves nothing has no element
        head.createNewChildElement ("IEditController")->addTextElement (controllerState.toBase64Encoding());
    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary (head, project);
    return project;
}

// Where the plug-in's own block ends in an honest component state: before
// the framework's zero word, private data, its length and identifier.
inline size_t pluginBlockSize (const juce::MemoryBlock& honest)
{
    const auto tail = std::strlen (privateDataIdentifier) + sizeof (juce::uint64);
    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, juce::addBytesToPointer (honest.getData(), honest.getSize() - tail),
                 sizeof (privateSize));
    return honest.getSize() - tail - (size_t) privateSize - sizeof (juce::uint64);
}

inline juce::MemoryBlock withPrivateData (const juce::MemoryBlock& honest, const void* data, size_t size)
{
    juce::MemoryOutputStream state;
    state.write (honest.getData(), pluginBlockSize (honest));
    state.writeInt64 (0);
    state.write (data, size);
    state.writeInt64 ((juce::int64) size);
    state << privateDataIdentifier;
    return state.getMemoryBlock();
}

inline juce::MemoryBlock privateDataOf (const juce::MemoryBlock& honest)
{
    const auto from = pluginBlockSize (honest) + sizeof (juce::uint64);
    const auto size = honest.getSize() - from - sizeof (juce::uint64) - std::strlen (privateDataIdentifier);
    return { juce::addBytesToPointer (honest.getData(), from), size };
}

// Restores one input at the layer its first byte names. `honest` is a
// component state and `controllerState` a controller state the plug-in
// saved; restoreComponent takes a component state, restoreProject a whole
// project as JUCE's hosting saves it.
template <typename RestoreComponent, typename RestoreProject>
void restoreLayer (const juce::uint8* data, size_t size, const juce::MemoryBlock& honest,
                   const juce::MemoryBlock& controllerState, RestoreComponent&& restoreComponent,
                   RestoreProject&& restoreProject)
{
    if (size < 1)
        return;
    const auto* bytes = data + 1;
    const auto length = std::min<size_t> (size - 1, 1 << 20);
    switch (data[0] % 4)
    {
        case 0: restoreComponent (bytes, length); break;
        case 1: restoreProject (bytes, length); break;
        case 2:
        {
            const auto state = withPrivateData (honest, bytes, length);
            restoreComponent (state.getData(), state.getSize());
            break;
        }
        default:
        {
            const auto project = projectOf (bytes, length, controllerState);
            restoreProject (project.getData(), project.getSize());
            break;
        }
    }
}

// The seeds of the corpus: one honest input for each layer.
inline std::vector<std::pair<juce::String, juce::MemoryBlock>> seedsFor (const juce::MemoryBlock& honest,
                                                                         const juce::MemoryBlock& controllerState)
{
    const auto seed = [] (juce::uint8 layer, const juce::MemoryBlock& bytes)
    {
        juce::MemoryBlock result (&layer, 1);
        result.append (bytes.getData(), bytes.getSize());
        return result;
    };
    return { { "seed-component", seed (0, honest) },
             { "seed-project", seed (1, projectOf (honest.getData(), honest.getSize(), controllerState)) },
             { "seed-private-data", seed (2, privateDataOf (honest)) },
             { "seed-component-in-project", seed (3, honest) } };
}
}
