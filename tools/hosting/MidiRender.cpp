/*
 * Turns an audio file into MIDI by feeding it, block by block, through a hosted plug-in. The
 * render function checks the options, the --set values and the output paths before anything is
 * loaded. It then opens the input, trims a truncated WAV to the samples really present, and runs
 * the plug-in. Finally it ends notes still sounding at the end of the input and derives the note
 * list. writeMidiFile turns second-based times into ticks from tickMapFor, and notesAsCsv turns
 * the note list into text. Every file written passes through writeSafely. Every failure is
 * reported by throwing RenderError with a message meant for the user.
 */
#include "MidiRender.h"

#include "PluginHost.h"
#include "dsp/AnalysisRate.h"
#include "dsp/Decimator.h"
#include "plugin/ParameterTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvo;

namespace kelvo::render
{
namespace
{
    // Accepts a value only if the whole trimmed text is consumed by strtod and the result is
    // finite. Empty text, "1.5x", "inf" and "nan" are all rejected.
    double parseNumber (const Setting& setting)
    {
        const auto text = setting.value.trim();
        char* end = nullptr;
        const double value = std::strtod (text.toRawUTF8(), &end);
        if (text.isEmpty() || end == nullptr || *end != 0 || ! std::isfinite (value))
            throw RenderError ("--set " + setting.id.toStdString() + ": '" + setting.value.toStdString() + "' is not a number");
        return value;
    }

    // The upper bound is read from the MIDI outputs present right now. For example, a minimum of 0
    // with three output devices gives a maximum of 3.
    float maximumFor (const ParameterInfo& info)
    {
        // The device choice spans the MIDI outputs the plug-in finds when it starts.
        if (std::strcmp (info.id, ParamID::midiDevice) == 0)
            return info.min + (float) juce::MidiOutput::getAvailableDevices().size();
        return info.max;
    }

    // What a WAV file's own header says, read without JUCE: its "fmt "
    // chunk (IEEE float is tag 3, plainly or as an extensible format) and
    // where its "data" chunk starts and how long it claims to be.
    struct WavHeader
    {
        bool valid = false;
        juce::uint16 format = 0;
        juce::uint16 bits = 0;
        juce::uint16 blockAlign = 0;
        // A value of -1 means no "data" chunk was found; render then trusts the reader's own
        // length.
        juce::int64 dataStart = -1;
        juce::int64 dataSize = 0;
    };

    // Walks the RIFF chunks that follow the 12-byte "RIFF....WAVE" preamble. Each chunk has a
    // 4-byte id and a little-endian 32-bit size. The walk stops at the first "data" chunk without
    // reading it. If the file is not a RIFF WAVE file, valid stays false and dataStart stays -1.
    WavHeader readWavHeader (const juce::File& input)
    {
        WavHeader header;
        juce::FileInputStream in (input);
        char riff[12] {};
        if (! in.openedOk() || in.read (riff, 12) != 12 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
            return header;
        while (! in.isExhausted())
        {
            char id[4] {};
            if (in.read (id, 4) != 4)
                break;
            // The cast through uint32 keeps sizes of 2^31 bytes and above from turning negative.
            const auto size = (juce::int64) (juce::uint32) in.readInt();
            const auto start = in.getPosition();
            if (std::memcmp (id, "fmt ", 4) == 0)
            {
                header.format = (juce::uint16) in.readShort();
                in.skipNextBytes (10);   // channels, rate, bytes per second
                header.blockAlign = (juce::uint16) in.readShort();
                header.bits = (juce::uint16) in.readShort();
                // In the extensible layout, the sub-format tag sits at bytes 24 to 25 of the
                // chunk, so it can only be read when the chunk holds at least 26 bytes.
                if (header.format == 0xfffe && size >= 26)
                {
                    in.skipNextBytes (8);   // extension size, valid bits, channel mask
                    header.format = (juce::uint16) in.readShort();
                }
                header.valid = true;
            }
            else if (std::memcmp (id, "data", 4) == 0)
            {
                header.dataStart = start;
                header.dataSize = size;
                break;
            }
            // Each jump starts from the chunk's start, whatever the reads inside it consumed. An
            // odd size is padded by one byte, so a 17-byte chunk puts the next chunk 18 bytes on.
            if (! in.setPosition (start + size + (size & 1)))
                break;
        }
        return header;
    }

    // Checks run in order so that each failure gets its own message. The header is read here only
    // to give a conversion hint when no reader exists and the file declares 64-bit IEEE float.
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& input)
    {
        if (! input.existsAsFile())
            throw RenderError ("cannot read '" + input.getFullPathName().toStdString() + "': no such file");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
        const auto header = readWavHeader (input);
        if (reader == nullptr && header.valid && header.format == 3 && header.bits == 64)
            throw RenderError ("cannot read '" + input.getFullPathName().toStdString()
                               + "': 64-bit floating-point WAV is not supported; convert it to 32-bit float first"
                                 " (for example: sox IN.wav -e floating-point -b 32 OUT.wav)");
        if (reader == nullptr)
            throw RenderError ("cannot read '" + input.getFullPathName().toStdString()
                               + "': not an audio file this tool reads (" + formats.getWildcardForAllFormats().toStdString() + ")");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            throw RenderError ("'" + input.getFullPathName().toStdString() + "' has " + std::to_string (reader->numChannels)
                               + " channels; the plug-in takes mono or stereo");
        // A zero-length file or a reader with no sample rate is refused here, so later code can
        // divide by the rate and the length.
        if (reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
            throw RenderError ("'" + input.getFullPathName().toStdString() + "' holds no audio");
        return reader;
    }

    // A checked setting: the parameter ID and its normalised value.
    struct ResolvedSetting
    {
        juce::String id;
        // The value is already mapped linearly into 0 to 1 over the parameter's range.
        float normalised;
    };

    // Checks every setting against the parameter table and normalises its value.
    std::vector<ResolvedSetting> resolveSettings (const std::vector<Setting>& settings)
    {
        std::vector<ResolvedSetting> resolved;
        for (const auto& setting : settings)
        {
            const auto* info = findParameterInfo (setting.id.toRawUTF8());
            if (info == nullptr)
            {
                juce::StringArray known;
                for (const auto& s : parameterTable)
                    known.add (s.id);
                throw RenderError ("--set: unknown parameter '" + setting.id.toStdString() + "' (known: "
                                   + known.joinIntoString (", ").toStdString() + ")");
            }

            const double value = parseNumber (setting);
            const float max = maximumFor (*info);
            // The range check uses the widened maximum for the device choice, so a device index
            // can reach the number of outputs found.
            if (value < info->min || value > max)
                throw RenderError ("--set " + setting.id.toStdString() + "=" + setting.value.toStdString() + ": out of range "
                                   + juce::String (info->min).toStdString() + " to " + juce::String (max).toStdString());
            if (info->isInteger && value != std::floor (value))
                throw RenderError ("--set " + setting.id.toStdString() + ": takes a whole number");

            // The value is normalised as (value - min) / (max - min). For example, min 0, max 4
            // and value 3 give 0.75. A range with no width, such as a device choice with no
            // outputs, maps to 0.
            resolved.push_back ({ setting.id, max > info->min ? (float) ((value - info->min) / (max - info->min)) : 0.0f });
        }
        return resolved;
    }

    std::string quoted (const juce::File& file) { return "'" + file.getFullPathName().toStdString() + "'"; }

    // Whether two paths name one file (through any link, hard or symbolic).
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        // stat follows symbolic links, so a link and its target compare equal. The result is false
        // whenever either path does not exist yet.
        struct stat sa
        {
        }, sb {};
        return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
               && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    // Where the bytes go: a symbolic link's final target, so the link stays
    // a link and its target gets the MIDI.
    juce::File destinationOf (const juce::File& output)
    {
        // realpath resolves links and relative parts only for paths that exist. It returns a
        // buffer allocated with malloc, which is why std::free follows.
        if (char* resolved = ::realpath (output.getFullPathName().toRawUTF8(), nullptr))
        {
            juce::File target (juce::String::fromUTF8 (resolved));
            std::free (resolved);
            return target;
        }
        // Nothing there yet: a dangling link still names the file to create.
        return output.isSymbolicLink() ? output.getLinkedTarget() : output;
    }

    // An existing output that is no regular file (a device, a FIFO) is
    // written in place: replacing it with a file would break the system's.
    void writeInPlace (const juce::File& destination, const juce::MemoryBlock& bytes)
    {
        // Without O_CREAT or O_TRUNC, this call opens only an existing node and never creates or
        // truncates anything.
        const int fd = ::open (destination.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw RenderError ("cannot write " + quoted (destination) + ": " + std::strerror (errno));
        const auto* data = static_cast<const char*> (bytes.getData());
        std::size_t done = 0;
        // The loop continues after short writes and retries on EINTR. A write of zero bytes is
        // reported as EIO so the loop cannot spin forever.
        while (done < bytes.getSize())
        {
            const auto written = ::write (fd, data + done, bytes.getSize() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                // errno is saved before close runs, because close may overwrite it.
                const int error = errno;
                ::close (fd);
                throw RenderError ("cannot write " + quoted (destination) + ": " + std::strerror (written < 0 ? error : EIO));
            }
            done += (std::size_t) written;
        }
        ::close (fd);
    }

    // The settings were checked against the parameter table earlier; this step checks them against
    // the loaded plug-in instance.
    void applySettings (juce::AudioPluginInstance& plugin, const std::vector<ResolvedSetting>& settings)
    {
        for (const auto& setting : settings)
        {
            auto* parameter = kelvo::hosting::findParameter (plugin, setting.id);
            if (parameter == nullptr)
                throw RenderError ("--set: the plug-in has no parameter '" + setting.id.toStdString() + "'");
            parameter->setValueNotifyingHost (setting.normalised);
        }
    }
}

Result render (const Options& options, const std::function<void (double)>& progress)
{
    // The block size is checked before any file is opened. The upper limit 1 << 20 equals 1048576.
    if (options.blockSize < 1 || options.blockSize > 1 << 20)
        throw RenderError ("--block must be between 1 and 1048576 samples");
    const auto settings = resolveSettings (options.settings);

    // Refuses to write any of the three outputs over the input file. An output left as the default
    // juce::File is skipped.
    for (const auto& written : { options.output, options.csv, options.png })
        if (written != juce::File() && sameFile (options.input, written))
            throw RenderError ("refusing to write over the input " + quoted (options.input)
                               + " (" + quoted (written) + " is the same file)");
    // Comparing the paths as well as the file identity catches the case where neither file exists
    // yet and stat fails for both.
    if (options.csv != juce::File() && (options.csv == options.output || sameFile (options.csv, options.output)))
        throw RenderError ("the MIDI file and the note list cannot both be " + quoted (options.csv));

    auto reader = openReader (options.input);
    Result result;
    result.sampleRate = reader->sampleRate;
    result.channels = (int) reader->numChannels;

    // A WAV cut short (a recording that stopped mid-write) claims more
    // samples than it holds: convert what is there and say what is missing.
    auto total = reader->lengthInSamples;
    if (const auto header = readWavHeader (options.input); header.dataStart >= 0 && header.blockAlign > 0)
    {
        // The sample count really present is (file size - data start) / blockAlign. For example,
        // data at byte 44 and a file of 44 + 4000 bytes with blockAlign 4 give 1000 frames. If the
        // header claims 48000 frames, the warning reports the missing 47000 frames as seconds.
        const auto present = std::max<juce::int64> (0, (options.input.getSize() - header.dataStart) / header.blockAlign);
        if (present < total)
        {
            result.warnings.push_back ("'" + options.input.getFullPathName().toStdString() + "' is "
                                       + juce::String ((double) (total - present) / reader->sampleRate, 2).toStdString()
                                       + " s shorter than its header says; converting the "
                                       + juce::String ((double) present / reader->sampleRate, 2).toStdString() + " s it holds");
            total = present;
            if (total <= 0)
                throw RenderError ("'" + options.input.getFullPathName().toStdString() + "' holds no audio");
        }
    }
    result.duration = (double) total / reader->sampleRate;

    // With blockPerChunk, the block size is Decimator::maxChunk times the analysis step chosen for
    // this sample rate; otherwise it is the --block value.
    const int blockSize = options.blockPerChunk ? Decimator::maxChunk * chooseAnalysisSetup (reader->sampleRate).step
                                                : options.blockSize;
    // An LV2 plug-in's ports are fixed (stereo): a mono file goes to the left
    // input with the right one silent, which the analysis sums to the same
    // signal as a mono bus.
    const bool silentRight = result.channels == 1 && kelvo::hosting::isLv2Bundle (options.plugin);
    const int busChannels = silentRight ? 2 : result.channels;
    juce::String error;
    auto plugin = kelvo::hosting::loadPlugin (options.plugin, reader->sampleRate, blockSize, busChannels, error);
    if (plugin == nullptr)
        throw RenderError ("cannot load the plug-in: " + error.toStdString());
    applySettings (*plugin, settings);

    // The buffer is sized once for a full block. The setSize call in the loop shrinks it for the
    // last, shorter block without reallocating.
    juce::AudioBuffer<float> buffer (busChannels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        // The last block holds only what is left. For example, a total of 2500 with blocks of 1024
        // gives blocks of 1024, 1024 and 452.
        const int length = (int) std::min<juce::int64> (blockSize, total - start);
        buffer.setSize (busChannels, length, false, false, true);
        if (! reader->read (&buffer, 0, length, start, true, true))
            throw RenderError ("reading '" + options.input.getFullPathName().toStdString() + "' failed");
        // The right channel is cleared after the read, so it stays silent whatever the read put
        // into it.
        if (silentRight)
            buffer.clear (1, 0, length);

        // The MIDI buffer is cleared before each call, so events already collected are not added
        // again.
        midi.clear();
        plugin->processBlock (buffer, midi);

        // The block's start, in seconds, is the time offset applied to every event the plug-in
        // returns for this block.
        const double time = (double) start / reader->sampleRate;
        for (const auto metadata : midi)
            result.midi.addEvent (metadata.getMessage(), time);

        // The fraction reported reaches exactly 1.0 after the last block.
        if (progress)
            progress ((double) (start + length) / (double) total);
    }

    plugin->releaseResources();

    // A note still sounding when the input ends is ended there, so every
    // file the tool writes is complete.
    result.midi.updateMatchedPairs();
    juce::MidiMessageSequence endings;
    for (const auto* event : result.midi)
        if (event->message.isNoteOn() && event->noteOffObject == nullptr)
            endings.addEvent (juce::MidiMessage::noteOff (event->message.getChannel(), event->message.getNoteNumber()), result.duration);
    // The note-offs are merged in time order at their own times. Pairing again links them to the
    // note-ons they end.
    result.midi.addSequence (endings, 0.0);
    result.midi.updateMatchedPairs();
    result.notes = collectNotes (result.midi, result.duration);
    return result;
}

// Notes are keyed by note number only, ignoring the channel. Any note-on or note-off of a number
// ends the note sounding on it, and a note-on then starts a new one. A note-on with velocity 0
// counts only as a note-off. A note never ended keeps `end` as its offset. For example, on 60 at
// 1.0, on 60 at 1.5 and off 60 at 2.0 give the notes 1.0 to 1.5 and 1.5 to 2.0.
std::vector<Note> collectNotes (const juce::MidiMessageSequence& midi, double end)
{
    std::vector<Note> notes;
    std::map<int, size_t> sounding;   // note number -> index in notes

    for (const auto* event : midi)
    {
        const auto& m = event->message;
        if (m.isNoteOff() || m.isNoteOn())
        {
            if (const auto it = sounding.find (m.getNoteNumber()); it != sounding.end())
            {
                notes[it->second].offset = m.getTimeStamp();
                sounding.erase (it);
            }
        }
        if (m.isNoteOn())
        {
            sounding[m.getNoteNumber()] = notes.size();
            notes.push_back ({ m.getTimeStamp(), end, m.getNoteNumber(), m.getVelocity() });
        }
    }
    return notes;
}

TickMap tickMapFor (double sampleRate)
{
    // One tick per d samples, with d the smallest divisor of the rate that
    // keeps ticks per quarter in range and the tempo a whole number of
    // microseconds: ticks then fall exactly on sample positions.
    const auto rate = (long long) sampleRate;
    // Worked cases: at 44100 Hz, d = 2 gives 22050 ticks per quarter and 500000 µs per quarter,
    // which is one tick per sample. At 96000 Hz, d = 3 divides the rate but not 1000000, so d = 4
    // gives 24000 ticks and 250000 µs. A rate that is not a whole number falls through to the
    // fixed map. The limit of 32767 is the largest ticks-per-quarter a standard MIDI file header
    // can hold.
    if ((double) rate == sampleRate && rate > 0)
        for (long long d = 1; d <= rate; ++d)
            if (rate % d == 0 && rate / d <= 32767 && 1000000 % d == 0)
                return { (int) (rate / d), (int) (1000000 / d) };

    return { 25000, 1000000 };   // 40 microseconds per tick
}

void writeMidiFile (const juce::MidiMessageSequence& midi, double sampleRate, const juce::File& output)
{
    const auto map = tickMapFor (sampleRate);
    // For example, 22050 ticks per quarter at 500000 µs per quarter gives 44100 ticks per second.
    const double ticksPerSecond = map.ticksPerQuarter * 1.0e6 / map.microsecondsPerQuarter;

    // A delta time takes at most four bytes (2^28 - 1 ticks, about 100
    // minutes at one tick per sample); longer silences are bridged with
    // empty text events.
    constexpr double longestDelta = (1 << 28) - 1;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (map.microsecondsPerQuarter), 0.0);
    double lastTick = 0.0;
    for (const auto* event : midi)
    {
        auto message = event->message;
        // Timestamps become whole ticks, because juce::MidiFile writes each event's timestamp as
        // its tick position.
        const double tick = std::round (message.getTimeStamp() * ticksPerSecond);
        // Each pass adds one filler event. For example, a gap of 600000000 ticks gets fillers at
        // 268435455 and 536870910, leaving a final delta of 63129090.
        for (; tick - lastTick > longestDelta; lastTick += longestDelta)
            track.addEvent (juce::MidiMessage::textMetaEvent (1, {}), lastTick + longestDelta);
        message.setTimeStamp (tick);
        track.addEvent (message);
        // Taking the maximum keeps lastTick from moving backward if an event is earlier than the
        // one before it.
        lastTick = std::max (lastTick, tick);
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (map.ticksPerQuarter);
    file.addTrack (track);

    juce::MemoryOutputStream bytes;
    // Type 0 is a single-track file, matching the one track added above.
    if (! file.writeTo (bytes, 0))
        throw RenderError ("cannot write " + quoted (output) + ": the MIDI data could not be encoded");
    writeSafely (bytes.getMemoryBlock(), output);
}

// Times are written with 6 decimals and frequencies with 3. Names use sharps and an octave number
// with middle C (note 60) in octave 4, so note 60 is "C4" and note 69 is 440.000 Hz.
std::string notesAsCsv (const std::vector<Note>& notes)
{
    std::string text = "onset_s,offset_s,note,name,frequency_hz,velocity\n";
    for (const auto& n : notes)
        text += juce::String (n.onset, 6).toStdString() + "," + juce::String (n.offset, 6).toStdString() + ","
                + std::to_string (n.number) + "," + juce::MidiMessage::getMidiNoteName (n.number, true, true, 4).toStdString() + ","
                + juce::String (juce::MidiMessage::getMidiNoteInHertz (n.number), 3).toStdString() + ","
                + std::to_string (n.velocity) + "\n";
    return text;
}

void writeSafely (const juce::MemoryBlock& bytes, const juce::File& output)
{
    // The target of a symbolic link is written, so the link itself survives. An existing directory
    // is refused, and any other existing non-regular file is written in place.
    const auto destination = destinationOf (output);
    struct stat info
    {};
    if (::stat (destination.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        if (S_ISDIR (info.st_mode))
            throw RenderError ("cannot write " + quoted (output) + ": it is a directory");
        writeInPlace (destination, bytes);
        return;
    }

    // A regular file (or none yet): written beside it and renamed into
    // place, so a failure leaves no partial output.
    const auto parent = destination.getParentDirectory();
    if (! parent.isDirectory())
        throw RenderError ("cannot write " + quoted (output) + ": no such directory");

    // The temporary file sits next to the destination. It is removed when this object goes out of
    // scope, so a thrown error leaves the old output untouched.
    juce::TemporaryFile temporary (destination);
    {
        juce::FileOutputStream stream (temporary.getFile());
        if (! stream.openedOk() || ! stream.write (bytes.getData(), bytes.getSize()))
            throw RenderError ("cannot write " + quoted (output) + ": " + stream.getStatus().getErrorMessage().toStdString());
        // Flushing and checking the status before the rename means a late write error stops the
        // old file from being replaced.
        stream.flush();
        if (stream.getStatus().failed())
            throw RenderError ("cannot write " + quoted (output) + ": " + stream.getStatus().getErrorMessage().toStdString());
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        throw RenderError ("cannot write " + quoted (output));
}
}
