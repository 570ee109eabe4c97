#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>
#include <vector>

// Opens a recording for conversion: the format is told from the file's
// content, not its name, and what the file's own header claims is checked
// against what the file holds.
namespace kelvo::render
{
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 length = 0;              // frames that can really be read
    std::vector<std::string> warnings;   // worth telling, not worth stopping for
};

// Throws RenderError with a message that says what is wrong with the file.
AudioInput openAudioInput (const juce::File& input);

// Warnings only known once the whole file has been read (an MP3's damaged
// stretches); empty for other formats.
std::vector<std::string> warningsAfterReading (const juce::AudioFormatReader& reader);
}
