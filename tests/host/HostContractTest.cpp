// What a VST3 host sees of the built module: factory, classes, buses,
// parameters, programs. Everything here goes through the real bundle.
#include "HostTestHelpers.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dlfcn.h>

#include <cstring>

namespace
{
using namespace Steinberg;

// The raw factory, as a host's scanner reads it.
class RawFactory
{
public:
    // The constructor opens the bundle's binary the way a scanner does: it resolves the three
    // exports, then calls ModuleEntry with the native handle before asking GetPluginFactory for
    // the factory, so the module is entered before its factory is used.
    RawFactory()
    {
        kelvo::hosting::keepModuleLoaded (kelvo::testing::builtBundle());
        const auto so = kelvo::hosting::moduleBinary (kelvo::testing::builtBundle());
        // EXPECT rather than ASSERT, so a failed step here leaves factory null, and each test then
        // stops on its own ASSERT_NE.
        EXPECT_TRUE (library.open (so.getFullPathName())) << so.getFullPathName();
        // The casts give the looked-up symbols their C signatures; getFunction yields null for a
        // missing export, which the checks below report.
        auto entry = (bool (*) (void*)) library.getFunction ("ModuleEntry");
        auto getFactory = (IPluginFactory * (PLUGIN_API*) ()) library.getFunction ("GetPluginFactory");
        exitFn = (bool (*)()) library.getFunction ("ModuleExit");
        EXPECT_NE (entry, nullptr);
        EXPECT_NE (getFactory, nullptr);
        EXPECT_NE (exitFn, nullptr);
        // Entry is called only when both exports exist; otherwise factory stays null.
        if (entry != nullptr && getFactory != nullptr)
        {
            EXPECT_TRUE (entry (library.getNativeHandle()));
            factory = getFactory();
        }
    }

    // Releases the factory's reference before ModuleExit, in the reverse order of construction;
    // the library member closes its handle only after this body, when members are destroyed.
    ~RawFactory()
    {
        if (factory != nullptr)
            factory->release();
        if (exitFn != nullptr)
            exitFn();
    }

    // Public so each test calls the factory directly; null when opening the library or finding
    // either export failed.
    IPluginFactory* factory = nullptr;

private:
    juce::DynamicLibrary library;
    // Kept only for the destructor; null skips ModuleExit.
    bool (*exitFn)() = nullptr;
};

// Prints the 16 bytes of a class ID as hex with no separators, upper-cased to match the literals
// below; bytes 0xAB 0xCD give "ABCD".
std::string cidHex (const char* cid) { return juce::String::toHexString (cid, 16, 0).toUpperCase().toStdString(); }

TEST (HostContract, FactoryInformation)
{
    // Each test builds its own RawFactory, so every ModuleEntry is paired with a ModuleExit inside
    // the same test.
    RawFactory raw;
    ASSERT_NE (raw.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (raw.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Kelvo Audio");
    EXPECT_STREQ (info.url, "kelvoaudio.com");
    // The URL must carry no scheme: any "://" fails this check.
    EXPECT_EQ (juce::String (info.url).contains ("://"), false);
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
}

TEST (HostContract, ExactlyTheComponentAndControllerClasses)
{
    RawFactory raw;
    ASSERT_NE (raw.factory, nullptr);
    // Exactly two classes, and the loop below relies on their order: the processor at index 0, the
    // controller at index 1.
    ASSERT_EQ (raw.factory->countClasses(), 2);

    IPluginFactory3* factory3 = nullptr;
    // One interface serves both getClassInfo2 and getClassInfoUnicode; the reference it adds is
    // released at the end of the test.
    ASSERT_EQ (raw.factory->queryInterface (IPluginFactory3::iid, (void**) &factory3), kResultOk);

    struct Expected
    {
        const char* cid;
        const char* category;
    };
    // expected[i] must match the class the factory reports at index i.
    const Expected expected[] = { { "ABCDEF019182FAEB4B6C766F4B61746D", "Audio Module Class" },
                                  { "ABCDEF011234ABCD4B6C766F4B61746D", "Component Controller Class" } };

    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 info {};
        ASSERT_EQ (factory3->getClassInfo2 (i, &info), kResultOk);
        EXPECT_EQ (cidHex (info.cid), expected[i].cid);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (info.category, expected[i].category);
        EXPECT_STREQ (info.name, "Kelvo MIDI");
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "Kelvo Audio");
        // Compared with the build's version macro, so the check follows the project version.
        EXPECT_STREQ (info.version, KELVO_VERSION);
        EXPECT_STREQ (info.sdkVersion, "VST 3.8.0");

        PClassInfoW wide {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk);
        // The wide and the plain class info must name the same class as PClassInfo2, byte for
        // byte.
        EXPECT_EQ (std::memcmp (wide.cid, info.cid, sizeof (TUID)), 0);
        // The wide fields are UTF-16 strings, read through JUCE's UTF-16 pointer type.
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) wide.name)),
                   "Kelvo MIDI");
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) wide.sdkVersion)),
                   "VST 3.8.0");

        PClassInfo plain {};
        ASSERT_EQ (raw.factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (std::memcmp (plain.cid, info.cid, sizeof (TUID)), 0);
    }

    // Out-of-range indices are refused, never read past the class list.
    PClassInfo2 info {};
    // -1 and 2 lie just outside the valid indices 0 and 1.
    EXPECT_NE (factory3->getClassInfo2 (2, &info), kResultOk);
    EXPECT_NE (factory3->getClassInfo2 (-1, &info), kResultOk);
    PClassInfoW wide {};
    EXPECT_NE (factory3->getClassInfoUnicode (2, &wide), kResultOk);
    // Balances queryInterface; the factory itself is released by raw's destructor.
    factory3->release();
}

// Once used, the library stays loaded for the rest of the process, as in a
// DAW, although JUCE's hosting closes its own handle with the last instance.
TEST (HostContract, LibraryStaysLoadedAfterTheLastInstance)
{
    // The instance is created and destroyed at once, so none is alive when the check runs.
    loadBuiltPlugin().reset();
    const auto binary = kelvo::hosting::moduleBinary (kelvo::testing::builtBundle()).getFullPathName();
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already in the process and
    // never loads it, so non-null proves it is still mapped; dlclose then drops the reference this
    // call took.
    void* handle = dlopen (binary.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE (handle, nullptr) << "the module was unloaded";
    if (handle != nullptr)
        dlclose (handle);
}

TEST (HostContract, ScannerSeesIdentity)
{
    const auto descriptions = kelvo::hosting::describeBundle (kelvo::testing::builtBundle());
    // The scanner must find exactly one plug-in in the bundle.
    ASSERT_EQ (descriptions.size(), 1);
    const auto& d = *descriptions[0];
    EXPECT_EQ (d.name, "Kelvo MIDI");
    EXPECT_EQ (d.manufacturerName, "Kelvo Audio");
    EXPECT_EQ (d.version, KELVO_VERSION);
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
}

// Converts a UTF-16 String128 from the VST3 interfaces to std::string, reading up to its
// terminating zero.
std::string fromString128 (const Vst::TChar* text)
{
    return juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) text)).toStdString();
}

TEST (HostContract, AudioAndEventBuses)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    // One audio bus each way; the MIDI output is an event bus, visible only on the VST3 component
    // checked below.
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());

    // The underlying VST3 component, needed because JUCE's bus API lists only audio buses, not
    // event buses.
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    ASSERT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 1);
    Vst::BusInfo bus {};
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kOutput, 0, bus), kResultOk);
    EXPECT_EQ (fromString128 (bus.name), "MIDI Output");
    // Sixteen channels, one for each MIDI channel.
    EXPECT_EQ (bus.channelCount, 16);
    EXPECT_EQ (bus.busType, Vst::kMain);
    // Default-active, so a host receives the MIDI without having to enable the bus.
    EXPECT_NE (bus.flags & Vst::BusInfo::kDefaultActive, 0u);
}

TEST (HostContract, LayoutNegotiation)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->releaseResources();   // hosts change layouts while the plug-in is inactive
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Only matching mono or stereo pairs are accepted; a three-channel layout is refused even when
    // input and output match.
    const Case cases[] = { { Set::stereo(), Set::stereo(), true },
                           { Set::mono(), Set::mono(), true },
                           { Set::mono(), Set::stereo(), false },
                           { Set::stereo(), Set::mono(), false },
                           { Set::createLCR(), Set::createLCR(), false } };
    // (A VST3 host may always deactivate a bus; the framework then feeds
    // silence, so a disabled input is refused only as a processor layout.)
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // setBusesLayout reports whether the layout was applied.
        EXPECT_EQ (plugin->setBusesLayout (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// The texts expected at normalised 0, at 1 and at the default; a null maxText skips the check at
// 1.
struct HostedParameter
{
    const char* id;
    const char* name;
    const char* minText;
    const char* maxText;
    const char* defaultText;
};

TEST (HostContract, ThirteenParametersWithHashedIDs)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    // Listed in the host's parameter order, so entry i is compared with params[i]; bypass, the
    // thirteenth, is checked separately.
    const HostedParameter expected[] = { { "enable_modulation", "Enable Modulation", "0.00", "1.00", "0.00" },
                                         { "snappy_mode", "Snappy Mode", "0.00", "1.00", "0.00" },
                                         { "pitchbend_range", "Pitchbend Range", "0", "1", "1" },
                                         { "master", "Master", "0.00", "1.00", "1.00" },
                                         { "octave", "Octave", "-4", "4", "0" },
                                         { "input_level", "Pre-Gain", "0.00", "2.00", "1.00" },
                                         { "modulation_threshold", "Modulation Threshold", "0.00", "1.00", "0.60" },
                                         { "modulation_min", "Modulation Minimum", "0.00", "1.00", "0.53" },
                                         { "modulation_max", "Modulation Maximum", "0.00", "1.00", "1.00" },
                                         { "port_combobox", "Port", "0", "127", "0" },
                                         { "midiDevice", "External MIDI Device", "1", nullptr, "1" },
                                         { "midiChannel", "MIDI Channel", "1", "16", "1" } };

    const auto& params = plugin->getParameters();
    // Twelve listed parameters plus the bypass at the end.
    ASSERT_EQ (params.size(), 13);

    for (int i = 0; i < 12; ++i)
    {
        const auto& e = expected[i];
        // The hosted parameter type is needed for getParameterID; a null cast fails this parameter
        // at once.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), e.name);
        // The host sees not the string IDs but the numbers vst3ParameterID derives from them,
        // compared here as their JUCE string form.
        EXPECT_EQ (p->getParameterID(), juce::String (kelvo::hosting::vst3ParameterID (e.id))) << e.id;
        // Text at normalised 0, at most 16 characters: for octave, 0 prints "-4" and 1 prints "4",
        // with "0" as the default.
        EXPECT_EQ (p->getText (0.0f, 16), e.minText) << e.id;
        if (e.maxText != nullptr)
        {
            EXPECT_EQ (p->getText (1.0f, 16), e.maxText) << e.id;
        }
        // The default is checked through its printed text, so "0.53" for modulation_min passes any
        // default that prints that way.
        EXPECT_EQ (p->getText (p->getDefaultValue(), 16), e.defaultText) << e.id;
        // Each value must be finite, neither NaN nor infinite.
        EXPECT_TRUE (std::isfinite (p->getValue())) << e.id;
        EXPECT_FALSE (p->isMetaParameter());
    }

    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[12]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (64), "Bypass");
    EXPECT_EQ (bypass->getParameterID(), juce::String (0x62797073u));   // "byps"
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    // The host's bypass must be this same parameter object.
    EXPECT_EQ (plugin->getBypassParameter(), bypass);
}

// One program, on the root unit's "Factory Presets" list, and no
// program-change parameter (the parameter test counts thirteen).
TEST (HostContract, OneProgramNoLatencyNoTail)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    // The unit and program information comes from the component; the reference is released after
    // the program checks.
    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IUnitInfo::iid, (void**) &units), kResultOk);

    ASSERT_GE (units->getUnitCount(), 1);
    Vst::UnitInfo root {};
    // Unit 0 is taken to be the root unit.
    ASSERT_EQ (units->getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (fromString128 (root.name), "Root Unit");
    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (fromString128 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);
    Vst::String128 name {};
    // The program is looked up by the id the list info reports, not by the list's index.
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (fromString128 (name), "Default");
    units->release();

    // Output is aligned with input, and nothing sounds after input stops.
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}
}
