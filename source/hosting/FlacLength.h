#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How much audio a FLAC file really holds, told from its last complete frame
// rather than from the length its header claims: a damaged or cut file must
// not be converted as hours of padded silence.
namespace kelvo::render
{
struct FlacLength
{
    std::int64_t claimed = 0;   // samples per channel the header says; 0: not said
    std::int64_t present = 0;   // up to the end of the last frame whose checksum holds
};

// Nothing if the file's frames cannot be told apart (then the header is all
// there is to go by).
std::optional<FlacLength> flacLength (const std::string& path);
}
