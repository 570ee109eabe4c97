#include "hosting/FlacLength.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace kelvo::render
{
namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // The checksums of the FLAC format: CRC-8 (polynomial 0x07) over a frame's
    // header, CRC-16 (polynomial 0x8005) over the whole frame.
    std::uint8_t crc8 (const std::uint8_t* data, size_t size)
    {
        std::uint8_t crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (std::uint8_t) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }

    std::uint16_t crc16Step (std::uint16_t crc, std::uint8_t byte)
    {
        crc ^= (std::uint16_t) (byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (std::uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        return crc;
    }

    struct FrameHeader
    {
        bool variableBlocks = false;
        int rateCode = 0;
        int channels = 0;
        int sampleSizeCode = 0;
        std::uint64_t number = 0;   // frame number (fixed blocks) or first sample (variable)
        std::uint32_t blockSize = 0;

        bool sameStreamAs (const FrameHeader& other) const
        {
            return variableBlocks == other.variableBlocks && rateCode == other.rateCode && channels == other.channels
                   && sampleSizeCode == other.sampleSizeCode;
        }
    };

    // A frame header at `data`, if one is there and its checksum holds.
    std::optional<FrameHeader> parseFrameHeader (const std::uint8_t* data, size_t available)
    {
        if (available < 6 || data[0] != 0xff || (data[1] & 0xfe) != 0xf8)
            return std::nullopt;
        FrameHeader header;
        header.variableBlocks = (data[1] & 1) != 0;
        const int blockCode = data[2] >> 4;
        header.rateCode = data[2] & 0x0f;
        const int channelCode = data[3] >> 4;
        header.sampleSizeCode = (data[3] >> 1) & 7;
        if (blockCode == 0 || header.rateCode == 15 || channelCode > 10 || header.sampleSizeCode == 3
            || (data[3] & 1) != 0)
            return std::nullopt;
        header.channels = channelCode < 8 ? channelCode + 1 : 2;

        // The frame or sample number, coded as UTF-8 is (up to 7 bytes).
        size_t at = 4;
        const std::uint8_t lead = data[at++];
        int more = 0;
        if (lead < 0x80)
            header.number = lead;
        else
        {
            while (more < 7 && (lead & (0x40 >> more)) != 0)
                ++more;
            if (more == 0 || more > 6 || (more == 6 && ! header.variableBlocks))
                return std::nullopt;
            header.number = lead & (0x3fu >> more);
        }
        for (int i = 0; i < more; ++i)
        {
            if (at >= available || (data[at] & 0xc0) != 0x80)
                return std::nullopt;
            header.number = (header.number << 6) | (data[at++] & 0x3fu);
        }

        if (blockCode == 1)
            header.blockSize = 192;
        else if (blockCode <= 5)
            header.blockSize = 576u << (blockCode - 2);
        else if (blockCode >= 8)
            header.blockSize = 256u << (blockCode - 8);
        const size_t blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
        const size_t rateBytes = header.rateCode == 12 ? 1 : header.rateCode >= 13 ? 2 : 0;
        if (at + blockBytes + rateBytes >= available)
            return std::nullopt;
        if (blockBytes > 0)
        {
            std::uint32_t value = 0;
            for (size_t i = 0; i < blockBytes; ++i)
                value = (value << 8) | data[at++];
            header.blockSize = value + 1;
        }
        at += rateBytes;
        if (crc8 (data, at) != data[at])
            return std::nullopt;
        return header;
    }

    struct Layout
    {
        size_t audioStart = 0;
        size_t largestFrame = 0;    // 0: not said
        std::int64_t claimed = 0;   // 0: not said
    };

    // Where the audio frames start (after the metadata blocks), read block
    // header by block header so that large pictures are skipped, not read.
    std::optional<Layout> readLayout (std::ifstream& in, size_t fileSize)
    {
        std::array<char, 4> marker {};
        if (! in.read (marker.data(), 4) || ! std::equal (marker.begin(), marker.end(), "fLaC"))
            return std::nullopt;
        Layout layout;
        size_t at = 4;
        for (;;)
        {
            std::array<std::uint8_t, 22> head {};   // a block header and the start of STREAMINFO
            in.seekg ((std::streamoff) at);
            if (at + 4 > fileSize || ! in.read (reinterpret_cast<char*> (head.data()), 4))
                return std::nullopt;
            const bool last = (head[0] & 0x80) != 0;
            const size_t length = ((size_t) head[1] << 16) | ((size_t) head[2] << 8) | head[3];
            if ((head[0] & 0x7f) == 0 && length >= 18 && in.read (reinterpret_cast<char*> (head.data() + 4), 18))
            {
                layout.largestFrame = ((size_t) head[11] << 16) | ((size_t) head[12] << 8) | head[13];
                layout.claimed = head[17] & 0x0f;   // 36 bits
                for (size_t i = 18; i < 22; ++i)
                    layout.claimed = (layout.claimed << 8) | head[i];
            }
            at += 4 + length;
            if (at > fileSize)
                return std::nullopt;
            if (last)
            {
                layout.audioStart = at;
                return layout;
            }
        }
    }

    Bytes readRange (std::ifstream& in, size_t from, size_t size)
    {
        Bytes bytes (size);
        in.clear();
        in.seekg ((std::streamoff) from);
        in.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) size);
        bytes.resize ((size_t) std::max<std::streamsize> (0, in.gcount()));
        return bytes;
    }
}

std::optional<FlacLength> flacLength (const std::string& path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return std::nullopt;
    const auto fileSize = (size_t) std::max<std::streamoff> (0, in.tellg());
    in.seekg (0);
    const auto layout = readLayout (in, fileSize);
    if (! layout)
        return std::nullopt;
    const auto head = readRange (in, layout->audioStart, 32);
    const auto first = parseFrameHeader (head.data(), head.size());
    if (! first)
        return std::nullopt;

    // Only the end of the file is looked at: a few of the largest frames,
    // so a long file costs no more than a short one.
    constexpr size_t minimumTail = 1 << 20;
    const size_t tailSize = std::min (fileSize - layout->audioStart, std::max (minimumTail, 8 * layout->largestFrame));
    const size_t tailStart = fileSize - tailSize;
    const auto file = readRange (in, tailStart, tailSize);
    if (file.size() != tailSize)
        return std::nullopt;

    // Every place a frame header of this stream could start. Compressed data
    // can pass for one now and then; the frame checksum below tells them apart.
    std::vector<size_t> candidates;
    std::vector<FrameHeader> headers;
    for (size_t at = 0; at + 1 < file.size(); ++at)
        if (file[at] == 0xff)
            if (const auto header = parseFrameHeader (file.data() + at, file.size() - at);
                header && header->sameStreamAs (*first))
            {
                candidates.push_back (at);
                headers.push_back (*header);
            }

    // A complete frame ends where a later frame starts, at the end of the
    // file, or where what was appended after the audio starts (an ID3v1 tag,
    // zeros).
    std::vector<size_t> fileEnds { file.size() };
    if (file.size() >= 128 && std::equal (file.end() - 128, file.end() - 125, "TAG"))
        fileEnds.push_back (file.size() - 128);
    const auto lastNonZero = std::find_if (file.rbegin(), file.rend(), [] (std::uint8_t b) { return b != 0; });
    fileEnds.push_back ((size_t) (file.rend() - lastNonZero));

    // A frame whose checksum holds against the next few headers or an end:
    // the latest one found is where the audio ends.
    constexpr size_t headersLookedAhead = 4;
    for (size_t k = candidates.size(); k-- > 0;)
    {
        std::vector<size_t> ends (candidates.begin() + (std::ptrdiff_t) k + 1,
                                  candidates.begin()
                                      + (std::ptrdiff_t) std::min (candidates.size(), k + 1 + headersLookedAhead));
        if (k + headersLookedAhead >= candidates.size())
            ends.insert (ends.end(), fileEnds.begin(), fileEnds.end());
        std::sort (ends.begin(), ends.end());

        std::uint16_t crc = 0;
        size_t at = candidates[k];
        for (const auto end : ends)
        {
            for (; at < end; ++at)
                crc = crc16Step (crc, file[at]);
            // Over a frame and its own checksum, the CRC comes to zero.
            if (crc == 0 && end > candidates[k] + 6)
            {
                const auto& header = headers[k];
                const std::uint64_t firstSample =
                    header.variableBlocks ? header.number : header.number * first->blockSize;
                return FlacLength { layout->claimed, (std::int64_t) (firstSample + header.blockSize) };
            }
        }
    }
    return std::nullopt;
}
}
