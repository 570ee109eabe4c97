// libFuzzer target: what a host hands the VST3 plug-in when a project opens,
// at each of its layers (StateLayers.h), through the module's own factory
// (the VST3 client is linked in). Nothing may crash, hang (libFuzzer's
// -timeout), leak or leave a parameter outside its range, and the state must
// save again.
//   built and run by scripts/fuzz-state.sh (clang)
#include "BlockStream.h"
#include "StateLayers.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <cstdlib>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry (void*);

namespace
{
using namespace Steinberg;
using kelvo::testing::BlockStream;

template <typename Interface>
Interface* create (IPluginFactory& factory, const char* category)
{
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info {};
        factory.getClassInfo (i, &info);
        void* object = nullptr;
        if (std::strcmp (info.category, category) == 0
            && factory.createInstance (info.cid, Interface::iid, &object) == kResultOk)
            return static_cast<Interface*> (object);
    }
    std::abort();
}

template <typename Interface>
Interface* as (FUnknown* object)
{
    void* result = nullptr;
    if (object->queryInterface (Interface::iid, &result) != kResultOk)
        std::abort();
    return static_cast<Interface*> (result);
}

// The plug-in as a host holds it: component and controller, connected.
struct HostedPlugin
{
    HostedPlugin()
    {
        ModuleEntry (nullptr);
        auto* factory = GetPluginFactory();
        component = create<Vst::IComponent> (*factory, kVstAudioEffectClass);
        controller = create<Vst::IEditController> (*factory, kVstComponentControllerClass);
        factory->release();   // as a host does once it holds the instances
        component->initialize (nullptr);
        controller->initialize (nullptr);
        as<Vst::IConnectionPoint> (component)->connect (as<Vst::IConnectionPoint> (controller));
        as<Vst::IConnectionPoint> (controller)->connect (as<Vst::IConnectionPoint> (component));

        BlockStream saved;
        component->getState (&saved);
        honestComponentState = saved.data;
        BlockStream savedController;
        if (controller->getState (&savedController) == kResultTrue)
            honestControllerState = savedController.data;
    }

    void restoreComponent (const void* data, size_t size)
    {
        BlockStream stream (juce::MemoryBlock (data, size));
        component->setState (&stream);
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&stream);
    }

    // As JUCE's VST3 hosting restores a project it saved.
    void restoreProject (const void* data, size_t size)
    {
        const auto head = juce::AudioProcessor::getXmlFromBinary (data, (int) std::min<size_t> (size, 1 << 30));
        if (head == nullptr)
            return;
        juce::MemoryBlock state;
        if (stateIn (*head, "IComponent", state))
            restoreComponent (state.getData(), state.getSize());
        if (stateIn (*head, "IEditController", state))
        {
            BlockStream stream (state);
            controller->setState (&stream);
        }
    }

    static bool stateIn (const juce::XmlElement& head, const char* identifier, juce::MemoryBlock& state)
    {
        state.reset();
        const auto* child = head.getChildByName (identifier);
        return child != nullptr && state.fromBase64Encoding (child->getAllSubText());
    }

    void checkSavesAndParametersInRange()
    {
        BlockStream saved;
        if (component->getState (&saved) != kResultOk || saved.data.getSize() == 0)
            std::abort();
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            const auto value = controller->getParamNormalized (info.id);
            if (! (value >= 0.0 && value <= 1.0))
                std::abort();
        }
    }

    // Written as seeds for the corpus when asked (KELVO_FUZZ_SEEDS=folder).
    void writeSeeds (const juce::File& folder) const
    {
        for (const auto& [name, bytes] : kelvo::testing::seedsFor (honestComponentState, honestControllerState))
            folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    juce::MemoryBlock honestComponentState, honestControllerState;
};

HostedPlugin& plugin()
{
    static auto* hosted = new HostedPlugin();   // lives as long as the process, as in a host
    return *hosted;
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* seeds = std::getenv ("KELVO_FUZZ_SEEDS"))
        plugin().writeSeeds (juce::File (seeds));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& hosted = plugin();
    kelvo::testing::restoreLayer (
        data, size, hosted.honestComponentState, hosted.honestControllerState,
        [&] (const void* state, size_t length) { hosted.restoreComponent (state, length); },
        [&] (const void* project, size_t length) { hosted.restoreProject (project, length); });
    hosted.checkSavesAndParametersInRange();
    return 0;
}
