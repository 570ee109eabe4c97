#include "hosting/MpegDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kelvo::render
{
namespace
{
    // Frames in a row that make a format believable: damaged data can pass for
    // a frame header or two (of any rate and layer), hardly for four in a row.
    constexpr long long confirmingFrames = 4;

    std::vector<unsigned char> readBytes (std::ifstream& file, long long offset, long long count)
    {
        std::vector<unsigned char> bytes ((size_t) std::max (0LL, count));
        file.clear();
        file.seekg (offset);
        file.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size());
        bytes.resize ((size_t) std::max<std::streamsize> (0, file.gcount()));
        return bytes;
    }

    // The size of an ID3v2 tag at the start (libmpg123 skips it), 0 if none.
    long long id3v2Size (std::ifstream& file)
    {
        const auto header = readBytes (file, 0, 10);
        if (header.size() < 10 || std::memcmp (header.data(), "ID3", 3) != 0)
            return 0;
        const long long body =
            (header[6] & 0x7f) << 21 | (header[7] & 0x7f) << 14 | (header[8] & 0x7f) << 7 | (header[9] & 0x7f);
        return 10 + body + ((header[5] & 0x10) != 0 ? 10 : 0);
    }

    // The bytes of an ID3v1 tag at the end and an APEv2 tag before it: metadata, not junk.
    long long tagsAtEnd (std::ifstream& file, long long fileSize)
    {
        long long tags = 0;
        const auto id3v1 = readBytes (file, fileSize - 128, 3);
        if (fileSize >= 128 && id3v1.size() == 3 && std::memcmp (id3v1.data(), "TAG", 3) == 0)
            tags = 128;
        const auto ape = readBytes (file, fileSize - tags - 32, 32);
        if (fileSize - tags >= 32 && ape.size() == 32 && std::memcmp (ape.data(), "APETAGEX", 8) == 0)
        {
            const long long size = ape[12] | ape[13] << 8 | ape[14] << 16 | (long long) ape[15] << 24;
            tags += size + ((ape[23] & 0x80) != 0 ? 32 : 0);   // the size leaves out an optional header
        }
        return std::min (tags, fileSize);
    }

    std::string seconds (double value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f s", value);
        return text;
    }

    using Handle = std::unique_ptr<mpg123_handle_struct, void (*) (mpg123_handle_struct*)>;

    // A handle on `path` that prints nothing and resyncs through damaged
    // stretches of any length (by default libmpg123 gives up after 1 KB).
    Handle openHandle (const std::string& path, long extraFlags)
    {
        static std::once_flag initialised;
        std::call_once (initialised, [] { mpg123_init(); });

        int error = MPG123_OK;
        Handle handle (mpg123_new (nullptr, &error), mpg123_delete);
        if (handle == nullptr)
            throw std::runtime_error (std::string ("cannot start the MPEG audio decoder: ")
                                      + mpg123_plain_strerror (error));
        mpg123_param (handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | extraFlags, 0.0);
        mpg123_param (handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0);

        // 32-bit float at every rate libmpg123 knows, mono or stereo as the
        // stream is, so that it never converts or resamples.
        mpg123_format_none (handle.get());
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates (&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            if (mpg123_format (handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK)
                throw std::runtime_error (std::string ("this libmpg123 cannot decode to 32-bit float: ")
                                          + mpg123_strerror (handle.get()));

        if (mpg123_open (handle.get(), path.c_str()) != MPG123_OK)
            throw std::runtime_error ("cannot open " + path + ": " + mpg123_strerror (handle.get()));
        return handle;
    }

    // Frames that follow each other without a gap, in one format.
    struct Run
    {
        long rate = 0;
        int channels = 0;
        int layer = 0;
        long long start = 0, end = 0;   // bytes
        long long frames = 0, samples = 0;
    };

    long long samplesPerFrame (const mpg123_frameinfo2& info)
    {
        if (info.layer == 1)
            return 384;
        return info.layer == 3 && info.version != MPG123_1_0 ? 576 : 1152;   // MPEG-2 and 2.5 Layer III: half
    }

    // Every frame libmpg123 finds, as runs. Gapless off and the Info frame read
    // as a frame, so that every byte of a frame is inside a run.
    std::vector<Run> findRuns (const std::string& path)
    {
        const auto handle = openHandle (path, MPG123_IGNORE_INFOFRAME);
        mpg123_param (handle.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);

        std::vector<Run> runs;
        for (;;)
        {
            // NEW_FORMAT comes with a parsed frame too.
            const auto result = mpg123_framebyframe_next (handle.get());
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                return runs;
            mpg123_frameinfo2 info {};
            mpg123_info2 (handle.get(), &info);
            const long long at = mpg123_framepos (handle.get());
            const auto channels = info.mode == MPG123_M_MONO ? 1 : 2;
            if (runs.empty() || runs.back().end != at || runs.back().rate != info.rate
                || runs.back().channels != channels || runs.back().layer != info.layer)
                runs.push_back ({ info.rate, channels, info.layer, at, at, 0, 0 });
            runs.back().end = at + info.framesize;
            runs.back().frames += 1;
            runs.back().samples += samplesPerFrame (info);
        }
    }
}

MpegDecoder::MpegDecoder (const std::string& filePath)
    : path (filePath)
{
    long long audioStart = 0;
    long long audioEnd = 0;
    {
        if (std::filesystem::is_directory (path))
            throw std::runtime_error (path + " is a directory");
        std::ifstream file (path, std::ios::binary | std::ios::ate);
        if (! file)
            throw std::runtime_error ("cannot open " + path + ": " + std::strerror (errno));
        const auto fileSize = (long long) file.tellg();
        if (fileSize <= 0)
            throw std::runtime_error (path + " is empty");
        audioStart = std::min (id3v2Size (file), fileSize);
        audioEnd = std::max (audioStart, fileSize - tagsAtEnd (file, fileSize));
    }

    // The stream's format is that of the first believable run; whatever lies
    // outside runs of it is junk or damage, or audio in another format.
    const auto runs = findRuns (path);
    if (runs.empty())
        throw std::runtime_error (path + " is not MPEG audio: no MPEG audio frame found");
    auto first =
        std::find_if (runs.begin(), runs.end(), [] (const Run& run) { return run.frames >= confirmingFrames; });
    if (first == runs.end())
        first = std::max_element (runs.begin(), runs.end(),
                                  [] (const Run& a, const Run& b) { return a.frames < b.frames; });
    rate = first->rate;
    channelCount = first->channels;
    layer = first->layer;
    audioFrom = first->start;
    leadingJunk = std::max (0LL, first->start - audioStart);

    long long discardedSamples = 0;
    for (auto run = runs.begin(); run != first; ++run)
        discardedSamples += run->samples;
    auto audioUntil = first->end;
    for (auto run = first + 1; run != runs.end(); ++run)
    {
        const auto sameFormat = run->rate == rate && run->channels == channelCount && run->layer == layer;
        if (! sameFormat)
            discardedSamples += run->samples;
        if (! sameFormat && run->frames < confirmingFrames)
            continue;   // junk that passed for frames

        if (run->start > audioUntil)
        {
            ++damagedStretches;
            damagedBytes += run->start - audioUntil;
        }
        if (! sameFormat)
        {
            otherSeconds += (double) run->samples / (double) run->rate;
            if (otherFormat.empty())
                otherFormat = "MP" + std::to_string (run->layer) + ", " + std::to_string (run->rate) + " Hz, "
                              + (run->channels == 1 ? "mono" : "stereo");
        }
        audioUntil = run->end;
    }
    trailingJunk = std::max (0LL, audioEnd - audioUntil);

    // Other kinds of file can hold byte patterns that pass for runs of frames
    // (an executable does); an MPEG audio file, even a damaged one, is mostly frames.
    const auto span = std::max (1LL, audioEnd - audioStart);
    const auto frameBytes = span - leadingJunk - damagedBytes - trailingJunk;
    frameShareOfFile = (double) frameBytes / (double) span;
    if (frameBytes * 5 < span)
        throw std::runtime_error (path + " is not MPEG audio: only " + std::to_string (frameBytes * 100 / span)
                                  + "% of it reads as MPEG audio frames");

    handle = openHandle (path, 0);
    auto* h = handle.get();
    int encoding = 0;
    if (mpg123_getformat (h, &currentRate, &currentChannels, &encoding) != MPG123_OK)
        throw std::runtime_error (path + " is not decodable MPEG audio: " + mpg123_strerror (h));
    // Without the scan, the length would be a guess from the Info frame or the file size.
    lengthIsEstimate = mpg123_scan (h) != MPG123_OK;
    length = std::max (0LL, (long long) mpg123_length (h) - discardedSamples);
}

MpegDecoder::~MpegDecoder() = default;

// Whether the frame just decoded belongs to the stream (a frame of another
// format, or before the stream's first run, is left out as findRuns classed it).
bool MpegDecoder::isStreamFrame() const
{
    mpg123_frameinfo2 info {};
    mpg123_info2 (handle.get(), &info);
    return currentRate == rate && currentChannels == channelCount && info.layer == layer
           && mpg123_framepos (handle.get()) >= audioFrom;
}

double MpegDecoder::sampleRate() const { return (double) rate; }

int MpegDecoder::channels() const { return channelCount; }

long long MpegDecoder::lengthInFrames() const { return length; }

void MpegDecoder::decodeNextFrame()
{
    auto* h = handle.get();
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const auto result = mpg123_decode_frame (h, &frameNumber, &audio, &bytes);

    if (result == MPG123_NEW_FORMAT)
    {
        int encoding = 0;
        mpg123_getformat (h, &currentRate, &currentChannels, &encoding);
    }
    else if (result != MPG123_OK)
    {
        finished = true;
        if (result != MPG123_DONE)
            stopReason =
                "stopped decoding at " + seconds ((double) position / (double) rate) + ": " + mpg123_strerror (h);
    }
    else if (isStreamFrame())
    {
        pending = reinterpret_cast<const float*> (audio);
        pendingFrames = (long long) (bytes / (sizeof (float) * (size_t) channelCount));
    }
}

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
    position += produced;
    return produced;
}

bool MpegDecoder::seek (long long frame)
{
    pending = nullptr;
    pendingFrames = 0;
    finished = frame < 0 || frame > length || mpg123_seek (handle.get(), (off_t) frame, SEEK_SET) != (off_t) frame;
    if (! finished)
        position = frame;
    return ! finished;
}

std::vector<std::string> MpegDecoder::warnings() const
{
    std::vector<std::string> result;
    const auto stream = "the MP" + std::to_string (layer) + " stream";
    if (leadingJunk > 0)
        result.push_back ("ignored " + std::to_string (leadingJunk) + " bytes of non-audio data at the start of "
                          + stream);
    if (damagedStretches > 0)
        result.push_back ("skipped " + std::to_string (damagedStretches)
                          + (damagedStretches == 1 ? " damaged stretch (" : " damaged stretches (")
                          + std::to_string (damagedBytes) + " bytes) of " + stream);
    if (! otherFormat.empty())
        result.push_back ("left out " + seconds (otherSeconds) + " of audio in another format (" + otherFormat
                          + "): the file joins different streams");
    if (trailingJunk > 0)
        result.push_back ("ignored " + std::to_string (trailingJunk) + " bytes of non-audio data at the end of "
                          + stream);
    if (lengthIsEstimate)
        result.push_back ("the length of " + stream + " is an estimate: the file could not be scanned");
    if (! stopReason.empty())
        result.push_back (stopReason);
    return result;
}
}
