/*
 * Decodes MPEG audio through libmpg123 into separate 32-bit float channels and reports what it
 * skipped as warnings. The constructor works in three steps. First it measures the tags at both
 * ends with plain file reads. Next, a parse-only pass locates every frame to count leading,
 * trailing and damaged bytes. Last, it opens the decoding handle with float output fixed and scans
 * for the exact length. read drains frames that decodeNextFrame leaves in `pending`, a pointer
 * into libmpg123's own buffer that is valid only until the next decode. seek drops that pointer
 * and resets the end-of-stream flag.
 */
#include "MpegDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kelvo::render
{
namespace
{
    using Handle = std::unique_ptr<mpg123_handle_struct, void (*) (mpg123_handle_struct*)>;

    std::vector<unsigned char> readBytes (std::ifstream& file, long long offset, long long count)
    {
        // A count of zero or less yields an empty result. The clear() call resets the end-of-file
        // and failure flags from an earlier short read, so seekg works again.
        std::vector<unsigned char> bytes (count > 0 ? (size_t) count : 0);
        file.clear();
        file.seekg (offset);
        file.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size());
        // The result is shortened to what was really read when the file ends early.
        bytes.resize ((size_t) std::max<std::streamsize> (0, file.gcount()));
        return bytes;
    }

    long long littleEndian32 (const unsigned char* bytes)
    {
        return (long long) bytes[0] | (long long) bytes[1] << 8 | (long long) bytes[2] << 16 | (long long) bytes[3] << 24;
    }

    // The size of an ID3v2 tag at the start (libmpg123 skips it), 0 if none.
    long long id3v2Size (std::ifstream& file)
    {
        const auto header = readBytes (file, 0, 10);
        if (header.size() < 10 || std::memcmp (header.data(), "ID3", 3) != 0)
            return 0;
        // ID3v2 stores the size as a synchsafe integer with 7 bits per byte. For example, size
        // bytes 00 00 02 01 give 257, so the tag takes 267 bytes with its header. Flag bit 0x10
        // means a 10-byte footer follows.
        const long long body = (header[6] & 0x7f) << 21 | (header[7] & 0x7f) << 14 | (header[8] & 0x7f) << 7 | (header[9] & 0x7f);
        const long long footer = (header[5] & 0x10) != 0 ? 10 : 0;
        return 10 + body + footer;
    }

    // The bytes of an ID3v1 tag and an APEv2 tag before it at the end, which are
    // metadata rather than junk; 0 if there are none.
    long long tagsAtEnd (std::ifstream& file, long long fileSize)
    {
        long long tags = 0;
        if (fileSize >= 128)
        {
            const auto id3v1 = readBytes (file, fileSize - 128, 3);
            if (id3v1.size() == 3 && std::memcmp (id3v1.data(), "TAG", 3) == 0)
                tags = 128;
        }
        if (fileSize - tags >= 32)
        {
            // An APEv2 footer is 32 bytes and sits just before the ID3v1 tag, or at the very end
            // if there is none. Its size field at offset 12 counts the items and the footer. A
            // 32-byte header is added when the flag in byte 23 says one is present.
            const auto footer = readBytes (file, fileSize - tags - 32, 32);
            if (footer.size() == 32 && std::memcmp (footer.data(), "APETAGEX", 8) == 0)
            {
                const auto hasHeader = (footer[23] & 0x80) != 0;
                tags += littleEndian32 (footer.data() + 12) + (hasHeader ? 32 : 0);
            }
        }
        // The total is capped so that a bogus APE size cannot exceed the file.
        return std::min (tags, fileSize);
    }

    std::string seconds (double value)
    {
        char text[32];
        // One decimal is kept, so 12.34 prints as "12.3 s".
        std::snprintf (text, sizeof (text), "%.1f s", value);
        return text;
    }

    // A handle that reads `path`, prints nothing and resyncs through damaged
    // stretches of any length (libmpg123's default gives up after 1 KB).
    Handle openHandle (const std::string& path)
    {
        static std::once_flag initialised;
        // call_once runs the library setup once per process, even when decoders are created from
        // several threads.
        std::call_once (initialised, [] { mpg123_init(); });

        int error = MPG123_OK;
        // The handle frees itself through mpg123_delete, including when an exception is thrown
        // below.
        Handle handle (mpg123_new (nullptr, &error), mpg123_delete);
        if (handle == nullptr)
            throw std::runtime_error (std::string ("cannot start the MPEG audio decoder: ") + mpg123_plain_strerror (error));
        mpg123_param (handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param (handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0);
        if (mpg123_open (handle.get(), path.c_str()) != MPG123_OK)
            throw std::runtime_error ("cannot open " + path + ": " + mpg123_strerror (handle.get()));
        return handle;
    }
}

MpegDecoder::MpegDecoder (const std::string& filePath)
    : path (filePath)
{
    // Tags are metadata, not junk: the audio frames should fill what lies between.
    long long audioStart = 0;
    long long audioEnd = 0;
    {
        // The file is opened at its end, so tellg gives the file size.
        std::ifstream file (path, std::ios::binary | std::ios::ate);
        if (! file)
            throw std::runtime_error ("cannot open " + path + ": " + std::strerror (errno));
        const auto fileSize = (long long) file.tellg();
        if (fileSize <= 0)
            throw std::runtime_error (path + " is empty");
        // These clamps keep 0 <= audioStart <= audioEnd <= fileSize even if a tag declares more
        // bytes than the file holds.
        audioStart = std::min (id3v2Size (file), fileSize);
        audioEnd = std::max (audioStart, fileSize - tagsAtEnd (file, fileSize));
    }

    // A first pass that only parses frames, to tell where the audio frames lie:
    // what lies between them was skipped. Gapless off and the Info frame read as
    // a frame, so that no frame is left out of the byte accounting.
    {
        auto frames = openHandle (path);
        mpg123_param (frames.get(), MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0.0);
        mpg123_param (frames.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        long long expected = -1;
        for (;;)
        {
            // NEW_FORMAT comes with a parsed frame too.
            const auto result = mpg123_framebyframe_next (frames.get());
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
            mpg123_frameinfo2 info {};
            mpg123_info2 (frames.get(), &info);
            const long long at = mpg123_framepos (frames.get());
            // Bytes between the end of the ID3v2 tag and the first frame count as leading junk.
            // For example, a tag ending at 267 with the first frame at 400 gives 133 bytes.
            if (expected < 0)
                leadingJunk = std::max (0LL, at - audioStart);
            else if (at > expected)
            {
                ++damagedStretches;
                damagedBytes += at - expected;
            }
            expected = at + info.framesize;
        }
        if (expected < 0)
            throw std::runtime_error (path + " is not MPEG audio: no MPEG audio frame found");
        // Trailing junk is what lies between the end of the last frame and the start of the end
        // tags.
        trailingJunk = std::max (0LL, audioEnd - expected);
    }

    // The second handle keeps the default flags, with gapless trimming and the Info frame in
    // effect, because it is the one that produces the samples.
    handle = openHandle (path);
    auto* h = handle.get();

    // 32-bit float at every rate libmpg123 knows, mono or stereo as the file is,
    // so that it never converts or resamples.
    mpg123_format_none (h);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates (&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        if (mpg123_format (h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
            throw std::runtime_error (std::string ("this libmpg123 cannot decode to 32-bit float: ") + mpg123_strerror (h));

    int encoding = 0;
    // Reading the format makes libmpg123 parse the stream up to its first frame. Rates that are
    // not positive and channel counts other than 1 or 2 are refused.
    if (mpg123_getformat (h, &rate, &channelCount, &encoding) != MPG123_OK || rate <= 0 || channelCount < 1 || channelCount > 2)
        throw std::runtime_error (path + " is not decodable MPEG audio: " + mpg123_strerror (h));

    mpg123_frameinfo2 info {};
    if (mpg123_info2 (h, &info) == MPG123_OK)
        layer = info.layer;

    // Without the scan, the length would be a guess from the Info frame or the file size.
    lengthIsEstimate = mpg123_scan (h) != MPG123_OK;
    // The length counts sample frames per channel; a negative error value from mpg123_length
    // becomes 0.
    length = std::max<long long> (0, mpg123_length (h));
}

MpegDecoder::~MpegDecoder() = default;

double MpegDecoder::sampleRate() const { return (double) rate; }

int MpegDecoder::channels() const { return channelCount; }

long long MpegDecoder::lengthInFrames() const { return length; }

// Decodes exactly one MPEG frame per call. On success, pending holds interleaved floats: for
// example, 4608 bytes in stereo make 576 frames. A format notice with unchanged rate and channels
// decodes nothing, and read simply calls again. A changed format ends decoding, because the output
// layout is fixed. Any other result ends decoding too, with a reason recorded for everything but a
// normal end.
void MpegDecoder::decodeNextFrame()
{
    auto* h = handle.get();
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const auto result = mpg123_decode_frame (h, &frameNumber, &audio, &bytes);

    if (result == MPG123_OK)
    {
        pending = reinterpret_cast<const float*> (audio);
        pendingFrames = (long long) (bytes / (sizeof (float) * (size_t) channelCount));
        return;
    }

    if (result == MPG123_NEW_FORMAT)
    {
        long newRate = 0;
        int newChannels = 0;
        int encoding = 0;
        mpg123_getformat (h, &newRate, &newChannels, &encoding);
        if (newRate != rate || newChannels != channelCount)
        {
            // The position is given by mpg123_tell in samples, divided by the rate to get seconds.
            stopReason = "stopped at " + seconds ((double) mpg123_tell (h) / (double) rate) + ", where the stream changes to "
                         + std::to_string (newRate) + " Hz with " + std::to_string (newChannels) + " channel(s)";
            finished = true;
        }
        return;
    }

    finished = true;
    if (result != MPG123_DONE)
        stopReason = "stopped decoding at " + seconds ((double) mpg123_tell (h) / (double) rate) + ": " + mpg123_strerror (h);
}

// The caller must pass channelCount output pointers, each with room for `frames` floats. The
// result is smaller than requested only after decoding has finished, and 0 once nothing is left.
long long MpegDecoder::read (float* const* out, long long frames)
{
    long long produced = 0;
    while (produced < frames)
    {
        if (pendingFrames == 0)
        {
            if (finished)
                break;
            decodeNextFrame();
            continue;
        }
        const auto count = std::min (pendingFrames, frames - produced);
        for (int c = 0; c < channelCount; ++c)
            for (long long i = 0; i < count; ++i)
                out[c][produced + i] = pending[i * channelCount + c];
        pending += count * channelCount;
        pendingFrames -= count;
        produced += count;
    }
    return produced;
}

bool MpegDecoder::seek (long long frame)
{
    pending = nullptr;
    pendingFrames = 0;
    // Seeking to exactly `length` is accepted as the end of the stream. A rejected seek sets the
    // finished flag, so read returns 0 until a later seek succeeds.
    if (frame < 0 || frame > length || mpg123_seek (handle.get(), (off_t) frame, SEEK_SET) != (off_t) frame)
    {
        finished = true;
        return false;
    }
    finished = false;
    return true;
}

std::vector<std::string> MpegDecoder::warnings() const
{
    std::vector<std::string> result;
    // The layer names the stream, so layer 3 gives "the MP3 stream".
    const auto stream = "the MP" + std::to_string (layer) + " stream";
    if (leadingJunk > 0)
        result.push_back ("ignored " + std::to_string (leadingJunk) + " bytes of non-audio data at the start of " + stream);
    if (damagedStretches > 0)
        result.push_back ("skipped " + std::to_string (damagedStretches) + (damagedStretches == 1 ? " damaged stretch (" : " damaged stretches (")
                          + std::to_string (damagedBytes) + " bytes) of " + stream);
    if (trailingJunk > 0)
        result.push_back ("ignored " + std::to_string (trailingJunk) + " bytes of non-audio data at the end of " + stream);
    if (lengthIsEstimate)
        result.push_back ("the length of " + stream + " is an estimate: the file could not be scanned");
    if (! stopReason.empty())
        result.push_back (stopReason);
    return result;
}
} // namespace kelvo::render
