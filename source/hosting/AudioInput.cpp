/*
 * Opens a recording for conversion. It first checks that the path is a readable regular file, then
 * tells the container from the file's first 12 bytes. For WAV and AIFF it parses the header itself
 * and refuses channel counts or sample widths the plug-in cannot take before asking JUCE for a
 * reader. MP3 and unrecognised content go to a reader built on MpegDecoder. The reader's channel
 * count and rate are then checked. The length is set from the bytes or FLAC frames actually
 * present and written back into the reader, and every refusal is thrown as a RenderError that
 * names the file.
 */
#include "hosting/AudioInput.h"

#include "hosting/FlacLength.h"
#include "hosting/MidiRender.h"
#include "hosting/MpegDecoder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::render
{
namespace
{
    std::string quoted (const juce::File& file) { return "'" + file.getFullPathName().toStdString() + "'"; }

    // Always throws, and the noreturn lets callers write checks with no fallthrough path after a
    // refusal.
    [[noreturn]] void refuse (const juce::File& input, const std::string& why)
    {
        throw RenderError ("cannot read " + quoted (input) + ": " + why);
    }

    const char* const formatsRead = "WAV, AIFF, FLAC, Ogg Vorbis or MP3";

    // A missing, unreadable or non-file input says so, rather than being
    // taken for a file in a format the tool does not read.
    void checkReadable (const juce::File& input)
    {
        // stat separates a missing file, a folder and a special file, each with its own message.
        // The open that follows only tests read permission and closes the descriptor at once.
        struct stat info
        {};
        if (::stat (input.getFullPathName().toRawUTF8(), &info) != 0)
            refuse (input, errno == ENOENT ? "no such file" : std::strerror (errno));
        if (S_ISDIR (info.st_mode))
            refuse (input, "it is a folder, not an audio file");
        if (! S_ISREG (info.st_mode))
            refuse (input, "not a regular file (a recording is read from a file)");
        const int fd = ::open (input.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            refuse (input, std::strerror (errno));
        ::close (fd);
    }

    enum class Container
    {
        unknown,
        wav,
        aiff,
        flac,
        ogg,
        mpeg
    };

    // Sniffs at most 12 bytes. If the file cannot be opened, got is 0 and the result is unknown.
    Container containerOf (const juce::File& input)
    {
        juce::FileInputStream in (input);
        unsigned char head[12] {};
        const auto got = in.openedOk() ? in.read (head, sizeof (head)) : 0;
        // Compares a 4-byte tag only when enough bytes were read. A 6-byte file can therefore
        // never match the WAVE tag at offset 8.
        const auto is = [&] (int at, const char* tag) { return got >= at + 4 && std::memcmp (head + at, tag, 4) == 0; };

        if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
            return Container::wav;
        if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
            return Container::aiff;
        if (is (0, "fLaC"))
            return Container::flac;
        if (is (0, "OggS"))
            return Container::ogg;
        if (got >= 3 && std::memcmp (head, "ID3", 3) == 0)
            return Container::mpeg;
        // MPEG frame sync: 0xFF, then a byte with its top three bits set. For example, FF FB gives
        // 0xFB & 0xE0 = 0xE0.
        if (got >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0)
            return Container::mpeg;
        return Container::unknown;
    }

    // What an uncompressed file's header says about its samples, read
    // without JUCE, so that claims JUCE would take on trust are checked.
    struct PcmHeader
    {
        bool valid = false;
        int channels = 0;
        int bits = 0;
        bool floatingPoint = false;
        juce::int64 frameBytes = 0;
        juce::int64 claimedFrames = -1;   // -1: not said in the header
        juce::int64 dataStart = -1;
        juce::int64 dataBytes = 0;
    };

    // Walks the chunks of a RIFF or IFF file from `from`: visit (id, size,
    // start of its body) returns false to stop. Chunks are padded to even sizes.
    template <typename Visit>
    void forEachChunk (juce::FileInputStream& in, juce::int64 from, bool bigEndian, Visit&& visit)
    {
        in.setPosition (from);
        while (! in.isExhausted())
        {
            char id[4] {};
            if (in.read (id, 4) != 4)
                break;
            // The size is read as unsigned 32-bit and then widened, so a chunk over 2 GiB is not
            // taken as negative.
            const auto size = (juce::int64) (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
            const auto start = in.getPosition();
            // The next chunk is found from start rather than the current position, so a visitor
            // may read any part of the body. A size of 7 moves on to start + 8. A seek past the
            // end ends the walk.
            if (! visit (id, size, start) || ! in.setPosition (start + size + (size & 1)))
                break;
        }
    }

    PcmHeader readWavHeader (juce::FileInputStream& in)
    {
        PcmHeader header;
        // Starts at offset 12, past "RIFF", the file size and "WAVE".
        forEachChunk (in, 12, false,
                      [&] (const char* id, juce::int64 size, juce::int64 start)
                      {
                          if (std::memcmp (id, "fmt ", 4) == 0)
                          {
                              auto format = (juce::uint16) in.readShort();
                              header.channels = (juce::uint16) in.readShort();
                              in.skipNextBytes (8);   // rate, bytes per second
                              // The block align field: bytes per frame across all channels.
                              header.frameBytes = (juce::uint16) in.readShort();
                              header.bits = (juce::uint16) in.readShort();
                              // For WAVE_FORMAT_EXTENSIBLE the real format is the first two bytes
                              // of the subformat. 16 base bytes + 2 + 2 + 4 + 2 = 26 are needed to
                              // reach them.
                              if (format == 0xfffe && size >= 26)
                              {
                                  in.skipNextBytes (8);   // extension size, valid bits, channel mask
                                  format = (juce::uint16) in.readShort();
                              }
                              // Format 3 is IEEE float in WAV.
                              header.floatingPoint = format == 3;
                              header.valid = true;
                          }
                          else if (std::memcmp (id, "data", 4) == 0)
                          {
                              header.dataStart = start;
                              header.dataBytes = size;
                              if (header.frameBytes > 0)
                                  header.claimedFrames = size / header.frameBytes;
                              return false;
                          }
                          return true;
                      });
        return header;
    }

    PcmHeader readAiffHeader (juce::FileInputStream& in)
    {
        PcmHeader header;
        // Reads the form type, because only AIFC carries a compression id in COMM.
        in.setPosition (8);
        char kind[4] {};
        in.read (kind, 4);
        forEachChunk (in, 12, true,
                      [&] (const char* id, juce::int64 size, juce::int64 start)
                      {
                          if (std::memcmp (id, "COMM", 4) == 0)
                          {
                              header.channels = (juce::uint16) in.readShortBigEndian();
                              header.claimedFrames = (juce::uint32) in.readIntBigEndian();
                              header.bits = (juce::uint16) in.readShortBigEndian();
                              in.skipNextBytes (10);   // the rate, an 80-bit float
                              char compression[4] { 'N', 'O', 'N', 'E' };
                              // A plain COMM body is 2 + 4 + 2 + 10 = 18 bytes. The 4-byte
                              // compression id needs 22.
                              if (std::memcmp (kind, "AIFC", 4) == 0 && size >= 22)
                                  in.read (compression, 4);
                              header.floatingPoint = std::memcmp (compression, "fl32", 4) == 0
                                                     || std::memcmp (compression, "FL32", 4) == 0;
                              // For example, 24-bit stereo gives (24 + 7) / 8 = 3 bytes per
                              // sample, so 6 bytes per frame.
                              header.frameBytes = (juce::int64) header.channels * ((header.bits + 7) / 8);
                              header.valid = true;
                          }
                          else if (std::memcmp (id, "SSND", 4) == 0)
                          {
                              // An SSND body starts with an offset and a block size (8 bytes), and
                              // the samples begin offset bytes after that.
                              const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
                              header.dataStart = start + 8 + offset;
                              header.dataBytes = size - 8 - offset;
                          }
                          // Keeps walking until both COMM and SSND have been seen, in either
                          // order.
                          return ! (header.valid && header.dataStart >= 0);
                      });
        return header;
    }

    // Refuses what the plug-in or the reader cannot take, by what the header says.
    void checkPcm (const juce::File& input, const PcmHeader& header, const char* format)
    {
        if (! header.valid)
            refuse (input, std::string ("a damaged ") + format + " file (no format description)");
        if (header.channels < 1 || header.channels > 2)
            throw RenderError (quoted (input) + " has " + std::to_string (header.channels)
                               + " channels; the plug-in takes mono or stereo");
        if (header.floatingPoint && header.bits == 64)
            refuse (input, std::string ("64-bit floating-point ") + format
                               + " is not supported; convert it to 32-bit float first"
                                 " (for example: sox IN.wav -e floating-point -b 32 OUT.wav)");
        // Widths must be whole bytes from 8 to 32, so 12-bit or 48-bit headers are refused.
        if (header.bits % 8 != 0 || header.bits < 8 || header.bits > 32)
            refuse (input, std::to_string (header.bits) + "-bit " + format
                               + " is not supported; convert it to 16 or 24 bits first"
                                 " (for example: sox IN -b 16 OUT.wav)");
    }

    // A file cut short (a recording that stopped mid-write) or whose header
    // claims nonsense: convert what is there and say what is missing.
    juce::int64 lengthToConvert (const juce::File& input, juce::int64 claimed, juce::int64 present, double rate,
                                 std::vector<std::string>& warnings)
    {
        // A claim at or under what is present wins, so extra trailing bytes are not converted.
        if (claimed >= 0 && claimed <= present)
            return claimed;
        // For example, a claim of 96000 frames with 48000 present at 48000 Hz warns "1.00 s
        // shorter … converting the 1.00 s it holds" and returns 48000.
        if (claimed >= 0)
            warnings.push_back (quoted (input) + " is "
                                + juce::String ((double) (claimed - present) / rate, 2).toStdString()
                                + " s shorter than its header says; converting the "
                                + juce::String ((double) present / rate, 2).toStdString() + " s it holds");
        else
            warnings.push_back (quoted (input) + "'s header does not say how long it is; converting the "
                                + juce::String ((double) present / rate, 2).toStdString() + " s it holds");
        return present;
    }

    // Counts every byte from dataStart to the end of the file, floored at 0. For example, (1044 −
    // 44) / 4 = 250 frames. The caller only calls this once dataStart ≥ 0 and frameBytes > 0.
    juce::int64 pcmFramesPresent (const juce::File& input, const PcmHeader& header)
    {
        return std::max<juce::int64> (0, (input.getSize() - header.dataStart) / header.frameBytes);
    }

    // MP3 through libmpg123, read in order (as the converter reads).
    class MpegReader final : public juce::AudioFormatReader
    {
    public:
        // Copies rate, channels and length from the decoder. It reports 32-bit float data, so JUCE
        // hands readSamples float buffers behind the int pointers.
        explicit MpegReader (const juce::File& file)
            : juce::AudioFormatReader (nullptr, "MP3"),
              decoder (file.getFullPathName().toStdString())
        {
            sampleRate = decoder.sampleRate();
            numChannels = (unsigned int) decoder.channels();
            lengthInSamples = decoder.lengthInFrames();
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // Seeks only when the request does not continue where the last read ended, so
            // sequential reads decode straight through.
            if (startSampleInFile != position)
            {
                if (! decoder.seek (startSampleInFile))
                    return false;
                position = startSampleInFile;
            }
            // Resizes without clearing and avoids reallocating, so one scratch buffer serves every
            // call of a given size.
            scratch.setSize ((int) numChannels, numSamples, false, false, true);
            const auto got = decoder.read (scratch.getArrayOfWritePointers(), numSamples);
            position += got;
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
                // Output channels beyond the source reuse its last channel. A mono file read into
                // stereo gives jmin(1, 0) = 0 for the second channel.
                const int from = juce::jmin (c, (int) numChannels - 1);
                std::copy_n (scratch.getReadPointer (from), (size_t) got, out);
                // A short decode is padded with zeros and still returns true.
                std::fill (out + got, out + numSamples, 0.0f);
            }
            return true;
        }

        std::vector<std::string> warnings() const { return decoder.warnings(); }
        double frameShare() const { return decoder.frameShare(); }

    private:
        MpegDecoder decoder;
        juce::int64 position = 0;
        juce::AudioBuffer<float> scratch;
    };

    // The reader takes ownership of the stream, which is deleted if the format rejects it. It
    // returns null in that case.
    std::unique_ptr<juce::AudioFormatReader> readerWith (juce::AudioFormat& format, const juce::File& input)
    {
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new juce::FileInputStream (input), true));
    }
}

AudioInput openAudioInput (const juce::File& input)
{
    checkReadable (input);

    AudioInput result;
    // Stays invalid for FLAC, Ogg and MP3, so the header-based length check below applies only to
    // WAV and AIFF.
    PcmHeader header;
    const auto container = containerOf (input);
    const char* name = "";
    switch (container)
    {
        case Container::wav:
        case Container::aiff:
        {
            const bool isWav = container == Container::wav;
            juce::FileInputStream in (input);
            header = isWav ? readWavHeader (in) : readAiffHeader (in);
            name = isWav ? "WAV" : "AIFF";
            // Header problems are refused here with specific messages before JUCE reads the file.
            checkPcm (input, header, name);
            juce::WavAudioFormat wav;
            juce::AiffAudioFormat aiff;
            result.reader = readerWith (isWav ? static_cast<juce::AudioFormat&> (wav) : aiff, input);
            break;
        }
        case Container::flac:
        case Container::ogg:
        {
            const bool isFlac = container == Container::flac;
            name = isFlac ? "FLAC" : "Ogg Vorbis";
            juce::FlacAudioFormat flac;
            juce::OggVorbisAudioFormat ogg;
            result.reader = readerWith (isFlac ? static_cast<juce::AudioFormat&> (flac) : ogg, input);
            break;
        }
        case Container::mpeg:
        // Content that matches no known tag is still offered to the MPEG decoder.
        case Container::unknown:
        {
            // An MP3 may start with damage or data of another kind; the
            // decoder looks for the stream itself.
            name = "MP3";
            try
            {
                // Any exception thrown while building the reader is caught below.
                auto reader = std::make_unique<MpegReader> (input);
                // A file that does not start as MPEG audio and is not named as
                // such must be mostly frames: bytes of other kinds of file can
                // pass for a run of frames now and then.
                const auto namedMpeg = input.hasFileExtension ("mp3;mp2;mpga;mpeg");
                // For example, an unnamed file of unknown content where half the data reads as
                // frames (0.5) is refused as not audio. A file named .mp3 skips this threshold.
                if (container == Container::unknown && ! namedMpeg && reader->frameShare() < 0.8)
                    throw std::runtime_error ("too little of it reads as MPEG audio frames");
                result.reader = std::move (reader);
            }
            catch (const std::exception& e)
            {
                // refuse never returns, so the second refusal is reached only for unknown content.
                if (container == Container::mpeg)
                    refuse (input, std::string ("a damaged MP3 file (") + e.what() + ")");
                refuse (input, std::string ("not an audio file this tool reads (") + formatsRead + ")");
            }
            break;
        }
    }

    if (result.reader == nullptr)
        refuse (input, std::string ("a damaged ") + name + " file");
    auto& reader = *result.reader;
    if (reader.numChannels < 1 || reader.numChannels > 2)
        throw RenderError (quoted (input) + " has " + std::to_string (reader.numChannels)
                           + " channels; the plug-in takes mono or stereo");
    // Written as a negated range, so a NaN rate is refused too.
    if (! (reader.sampleRate >= 1000.0 && reader.sampleRate <= 768000.0))
        refuse (input, "its sample rate (" + juce::String (reader.sampleRate).toStdString()
                           + " Hz) is not one audio is recorded at");

    result.length = reader.lengthInSamples;
    if (header.valid && header.dataStart >= 0 && header.frameBytes > 0)
    {
        // AIFF's claim comes from COMM. For WAV the reader's own length, taken from the data
        // chunk, serves as the claim.
        const auto claimed = container == Container::aiff ? header.claimedFrames : reader.lengthInSamples;
        result.length =
            lengthToConvert (input, claimed, pcmFramesPresent (input, header), reader.sampleRate, result.warnings);
    }
    // A FLAC's frames are numbered, so they, not its header, say how long it
    // is (JUCE also keeps only the low 32 bits of the header's length).
    if (container == Container::flac)
        if (const auto length = flacLength (input.getFullPathName().toStdString()))
        {
            // A length left unsaid (0) is allowed, for streams written live.
            if (length->claimed > 0 && length->claimed < length->present)
                result.warnings.push_back (
                    quoted (input) + " holds more audio than its header says; converting all "
                    + juce::String ((double) length->present / reader.sampleRate, 2).toStdString() + " s of it");
            // A claim of 0, or a claim at or under what is present, converts everything present.
            // Only a claim above it goes through lengthToConvert and its warning.
            result.length =
                length->claimed > length->present
                    ? lengthToConvert (input, length->claimed, length->present, reader.sampleRate, result.warnings)
                    : length->present;
        }
    // The reader pads with silence past what it believes is the end.
    reader.lengthInSamples = result.length;
    // Reached, for example, by a WAV whose data chunk is empty.
    if (result.length <= 0)
        throw RenderError (quoted (input) + " holds no audio");
    return result;
}

// Identifies the MP3 reader by dynamic_cast. It must be given the reader from openAudioInput after
// the reading is done.
std::vector<std::string> warningsAfterReading (const juce::AudioFormatReader& reader)
{
    if (const auto* mpeg = dynamic_cast<const MpegReader*> (&reader))
        return mpeg->warnings();
    return {};
}
}
