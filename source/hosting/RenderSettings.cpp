/*
 * Turns command-line settings into what the renderer uses. applySettings pushes already-normalised
 * values into a loaded plug-in. checkSettings validates settings only by throwing. settingValue
 * and bendRangeOf read one plain value back from the raw settings.
 */
#include "hosting/MidiRender.h"

#include "hosting/PluginHost.h"
#include "plugin/ParameterSettings.h"
#include "plugin/ParameterTable.h"

// Parameters set by name (--set): checked against the parameter table,
// read back, and applied to a loaded plug-in.
namespace kelvo::render
{
void applySettings (juce::AudioPluginInstance& plugin, const std::vector<ResolvedSetting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = kelvo::hosting::findParameter (plugin, setting.id);
        // A setting that passed the parameter table can still be absent from the loaded plug-in,
        // so a missing ID ends the render instead of being skipped.
        if (parameter == nullptr)
            throw RenderError ("--set: the plug-in has no parameter '" + setting.id.toStdString() + "'");
        parameter->setValueNotifyingHost (setting.normalised);
    }
}

// The resolved list is discarded; this is called only so that a bad name, number or range throws
// SettingError before any work starts.
void checkSettings (const std::vector<Setting>& settings) { kelvo::resolveSettings (settings); }

double settingValue (const std::vector<Setting>& settings, const char* id, double fallback)
{
    double value = fallback;
    // Every match overwrites the value, so the last occurrence wins: "octave=1" then "octave=-2"
    // gives -2. The fallback stands only when no setting names the ID.
    for (const auto& setting : settings)
        if (setting.id == id)
            value = settingNumber (setting);
    return value;
}

double bendRangeOf (const std::vector<Setting>& settings)
{
    // pitchbend_range is a 0/1 switch. Any non-zero value, including the default 1.0 used when it
    // is unset, means 24 semitones; 0 means 12.
    return settingValue (settings, ParamID::pitchbendRange, 1.0) != 0.0 ? 24.0 : 12.0;
}
}
