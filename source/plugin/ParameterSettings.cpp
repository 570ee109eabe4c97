/*
 * Parses "ID=VALUE" text, reads the value as a number, and checks each setting against
 * parameterTable, turning its plain value into a 0..1 normalised one. resolveSettings checks in
 * order: known ID, number, range, whole number. The first failure throws SettingError.
 */
#include "plugin/ParameterSettings.h"

#include "plugin/ParameterTable.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvo
{
namespace
{
    // In the table, midiDevice's max equals its min of 1. Its real top is min plus the current
    // device count, queried live, so three outputs give a range of 1 to 4.
    float maximumFor (const ParameterInfo& info)
    {
        // The device choice spans the MIDI outputs the plug-in finds when it starts.
        if (std::strcmp (info.id, ParamID::midiDevice) == 0)
            return info.min + (float) juce::MidiOutput::getAvailableDevices().size();
        return info.max;
    }
}

ParameterSetting parseSettingText (const juce::String& text)
{
    if (! text.containsChar ('='))
        throw SettingError ("--set takes ID=VALUE, got '" + text.toStdString() + "'");
    // The split is at the first '=', so the value may itself hold '=': "a=b=c" gives ID "a" and
    // value "b=c". Both halves are trimmed.
    return { text.upToFirstOccurrenceOf ("=", false, false).trim(),
             text.fromFirstOccurrenceOf ("=", false, false).trim() };
}

double settingNumber (const ParameterSetting& setting)
{
    const auto text = setting.value.trim();
    char* end = nullptr;
    const double value = std::strtod (text.toRawUTF8(), &end);
    // end must reach the terminator, so "3x" is rejected. Empty text is rejected because strtod
    // would otherwise read it as 0. Infinities and NaN are also refused.
    if (text.isEmpty() || end == nullptr || *end != 0 || ! std::isfinite (value))
        throw SettingError ("--set " + setting.id.toStdString() + ": '" + setting.value.toStdString()
                            + "' is not a number");
    return value;
}

std::vector<ResolvedSetting> resolveSettings (const std::vector<ParameterSetting>& settings)
{
    std::vector<ResolvedSetting> resolved;
    for (const auto& setting : settings)
    {
        const auto* info = findParameterInfo (setting.id.toRawUTF8());
        if (info == nullptr)
        {
            juce::StringArray known;
            // The error lists every known ID in table order.
            for (const auto& s : parameterTable)
                known.add (s.id);
            throw SettingError ("--set: unknown parameter '" + setting.id.toStdString()
                                + "' (known: " + known.joinIntoString (", ").toStdString() + ")");
        }

        const double value = settingNumber (setting);
        const float max = maximumFor (*info);
        if (value < info->min || value > max)
            throw SettingError ("--set " + setting.id.toStdString() + "=" + setting.value.toStdString()
                                + ": out of range " + juce::String (info->min).toStdString() + " to "
                                + juce::String (max).toStdString());
        if (info->isInteger && value != std::floor (value))
            throw SettingError ("--set " + setting.id.toStdString() + ": takes a whole number");

        // Example: octave=-1 gives (-1 - -4) / (4 - -4) = 0.375. A degenerate range, such as
        // midiDevice with no outputs (1 to 1), maps to 0 instead of dividing by zero.
        resolved.push_back ({ setting.id, max > info->min ? (float) ((value - info->min) / (max - info->min)) : 0.0f });
    }
    return resolved;
}
}
