#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <vector>

// Parameters set by name and plain value from a command line
// ("--set octave=-1"), checked against the parameter table: the converter
// and the headless app take the same names and values.
namespace kelvo
{
struct ParameterSetting
{
    juce::String id;
    juce::String value;
};

// A checked setting: the parameter ID and its normalised value.
struct ResolvedSetting
{
    juce::String id;
    float normalised;
};

struct SettingError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// "ID=VALUE" split at its first '='; throws SettingError without one.
ParameterSetting parseSettingText (const juce::String& text);

// Checks every setting (name, number, range) and normalises its value;
// throws SettingError with a message naming the option.
std::vector<ResolvedSetting> resolveSettings (const std::vector<ParameterSetting>& settings);

// A setting's plain value as a number; throws SettingError.
double settingNumber (const ParameterSetting& setting);
}
