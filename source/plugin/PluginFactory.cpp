// The module's exported factory. JUCE's VST3 client builds the real factory
// (its own GetPluginFactory is renamed juceGetPluginFactory at build time);
// this thin wrapper forwards every call to it but lists only the audio
// component and its edit controller, leaving out the extra "Plugin
// Compatibility Class" the framework adds.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>

#include <atomic>
#include <cstring>
#include <vector>

// Declared with C linkage so it links to JUCE's factory entry point, which GetPluginFactory below
// wraps.
extern "C" Steinberg::IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
using namespace Steinberg;

// A successful queryInterface adds a reference that the caller owns, which is why the destructor
// releases inner2 and inner3.
template <typename Interface>
Interface* queryOrNull (FUnknown* object)
{
    void* result = nullptr;
    if (object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk)
        return static_cast<Interface*> (result);
    return nullptr;
}

class KelvoPluginFactory final : public IPluginFactory3
{
public:
    // Takes over the inner factory pointer. inner2 and inner3 stay null when the inner factory
    // lacks those interfaces.
    explicit KelvoPluginFactory (IPluginFactory* innerFactory)
        : inner (innerFactory),
          inner2 (queryOrNull<IPluginFactory2> (innerFactory)),
          inner3 (queryOrNull<IPluginFactory3> (innerFactory))
    {
        // listed maps this factory's indices to the inner ones. If the compatibility class sits at
        // inner index 1 of 3, listed is {0, 2}, and outer index 1 reads inner class 2.
        for (int32 index = 0; index < inner->countClasses(); ++index)
        {
            PClassInfo info {};
            // The comparison is bounded by kCategorySize because a category filling the whole
            // field carries no terminating NUL.
            if (inner->getClassInfo (index, &info) == kResultOk
                && std::strncmp (info.category, kPluginCompatibilityClass, PClassInfo::kCategorySize) != 0)
                listed.push_back (index);
        }
    }

    // Drops the references gained by the two queries, then the inner factory itself.
    ~KelvoPluginFactory()
    {
        if (inner3 != nullptr)
            inner3->release();
        if (inner2 != nullptr)
            inner2->release();
        inner->release();
    }

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, IPluginFactory3::iid)
            || FUnknownPrivate::iidEqual (interfaceId, IPluginFactory2::iid)
            || FUnknownPrivate::iidEqual (interfaceId, IPluginFactory::iid)
            || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            // Factory2 and Factory3 are offered only when the inner factory has them; otherwise
            // their methods could do nothing but fail.
            if ((FUnknownPrivate::iidEqual (interfaceId, IPluginFactory3::iid) && inner3 == nullptr)
                || (FUnknownPrivate::iidEqual (interfaceId, IPluginFactory2::iid) && inner2 == nullptr))
            {
                *obj = nullptr;
                return kNoInterface;
            }

            // A successful query hands out a new reference, matching the release the caller will
            // make.
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The count starts at 1 for the reference GetPluginFactory returns.
    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;
        // The last release deletes the wrapper, whose destructor then releases the inner factory.
        if (remaining == 0)
            delete this;
        return remaining;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }

    int32 PLUGIN_API countClasses() override { return static_cast<int32> (listed.size()); }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        // Outer indices pass through listed. An index out of range or a null info gives
        // kInvalidArgument, as do the two variants below when their inner interface is missing.
        return isListed (index) && info != nullptr ? inner->getClassInfo (listed[(size_t) index], info)
                                                   : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return isListed (index) && info != nullptr && inner2 != nullptr
                   ? inner2->getClassInfo2 (listed[(size_t) index], info)
                   : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return isListed (index) && info != nullptr && inner3 != nullptr
                   ? inner3->getClassInfoUnicode (listed[(size_t) index], info)
                   : kInvalidArgument;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;
        // A class ID not in listed, such as the compatibility class, cannot be created through
        // this factory even though the inner factory knows it.
        if (cid == nullptr || ! isListedClass (cid))
            return kNoInterface;

        return inner->createInstance (cid, interfaceId, obj);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

private:
    bool isListed (int32 index) const { return index >= 0 && static_cast<size_t> (index) < listed.size(); }

    // Scans the listed classes, asking the inner factory for each one's info on every call, and
    // compares all bytes of the TUID.
    bool isListedClass (FIDString cid)
    {
        for (const auto index : listed)
        {
            PClassInfo info {};
            if (inner->getClassInfo (index, &info) == kResultOk && std::memcmp (info.cid, cid, sizeof (TUID)) == 0)
                return true;
        }
        return false;
    }

    std::atomic<uint32> refCount { 1 };
    IPluginFactory* inner;
    IPluginFactory2* inner2;
    IPluginFactory3* inner3;
    std::vector<int32> listed;
};
}   // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    auto* inner = juceGetPluginFactory();
    // Each call wraps the inner factory in a new KelvoPluginFactory with a count of 1. A null
    // inner factory gives null.
    return inner != nullptr ? new KelvoPluginFactory (inner) : nullptr;
}
