// The offline converter as a user runs it: the real executable, real files.
#include "HostTestHelpers.h"
#include "SignalBuilder.h"
#include "dsp/YinFloat.h"
#include "hosting/MidiRender.h"
#include "hosting/PianoRoll.h"
#include "hosting/PluginHost.h"
#include "hosting/TranscribeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
// Runs the built converter with `args`; the result holds its exit code and everything it printed
// to stdout and stderr.
ToolRun runTool (const juce::StringArray& args) { return runProgram (KELVO_RENDER_TOOL, args); }

// Each test gets its own folder in SetUp and loses it in TearDown, so files written by one test
// never reach another.
class RenderTool : public ::testing::Test
{
protected:
    // Writes a 24-bit WAV into the test's folder, one channel per inner vector. The buffer's
    // length comes from the first channel, so every channel is expected to be as long.
    juce::File writeWav (const juce::String& name, const std::vector<std::vector<float>>& channels,
                         double rate = 44100.0)
    {
        const auto file = dir.getFile().getChildFile (name);
        juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels.size(), 24, {}, 0));
        EXPECT_NE (writer, nullptr);
        // The writer is destroyed on return, which completes the file before the caller reads it.
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // 0.5 s of 220 Hz, 0.2 s of silence, 0.5 s of 330 Hz and 0.3 s of silence: 1.5 s of mono audio
    // at 44.1 kHz. 220 Hz is A3 (note 57) and 330 Hz is nearest E4 (note 64), the two notes the
    // tests expect.
    juce::File phrase()
    {
        return writeWav (
            "phrase.wav",
            { SignalBuilder (44100.0).tone (220.0, 0.5).silence (0.2).tone (330.0, 0.5).silence (0.3).samples });
    }

    // Collects the note number of every note-on, track by track in file order; a file that cannot
    // be read gives an empty list after a failed expectation.
    static std::vector<int> notesIn (const juce::File& midiFile)
    {
        juce::MidiFile file;
        juce::FileInputStream stream (midiFile);
        EXPECT_TRUE (file.readFrom (stream));
        std::vector<int> notes;
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (const auto* e : *file.getTrack (t))
                if (e->message.isNoteOn())
                    notes.push_back (e->message.getNoteNumber());
        return notes;
    }

    // TemporaryFile only picks an unused path; SetUp creates the folder there.
    juce::TemporaryFile dir { "kelvo-render-test" };

    void SetUp() override { ASSERT_TRUE (dir.getFile().createDirectory()); }
    void TearDown() override { dir.getFile().deleteRecursively(); }
};

TEST_F (RenderTool, WritesNotesAtBlockStartsWithExactTicks)
{
    const auto out = dir.getFile().getChildFile ("out.mid");
    const auto run = runTool ({ phrase().getFullPathName(), "-o", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("2 notes")) << run.output;

    juce::MidiFile file;
    juce::FileInputStream stream (out);
    ASSERT_TRUE (file.readFrom (stream));
    // 22050 ticks per quarter at 500000 µs per quarter is 44100 ticks a second, one per sample of
    // the 44.1 kHz phrase.
    EXPECT_EQ (file.getTimeFormat(), 22050);   // with 500000 us per quarter: one tick per sample
    ASSERT_EQ (file.getNumTracks(), 1);
    int tempo = 0;
    for (const auto* e : *file.getTrack (0))
    {
        if (e->message.isTempoMetaEvent())
        {
            // Seconds per quarter note, in whole microseconds, to compare with 500000 exactly.
            tempo = (int) std::lround (e->message.getTempoSecondsPerQuarterNote() * 1.0e6);
        }
        else if (! e->message.isMetaEvent())
        {
            // A tick that is a multiple of 256 is a sample that starts a 256-sample block.
            EXPECT_EQ (std::fmod (e->message.getTimeStamp(), 256.0), 0.0) << "every message sits at a block start";
        }
    }
    EXPECT_EQ (tempo, 500000);
    EXPECT_EQ (notesIn (out), (std::vector<int> { 57, 64 }));
}

TEST_F (RenderTool, VersionAndAQuietTerminal)
{
    auto run = runTool ({ "--version" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Both the converter's own version and the name, version and maker of the plug-in it loaded
    // must be printed.
    EXPECT_TRUE (run.output.contains ("kelvo-midi-render " KELVO_VERSION)) << run.output;
    EXPECT_TRUE (run.output.contains ("plug-in: Kelvo MIDI " KELVO_VERSION " (Kelvo Audio)")) << run.output;

    // ALSA's own complaints (no sequencer on a build machine) are not shown.
    run = runTool ({ phrase().getFullPathName(), "-o", dir.getFile().getChildFile ("q.mid").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (run.output.contains ("ALSA lib")) << run.output;
    // A successful conversion prints exactly one line once leading and trailing whitespace are
    // trimmed.
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
}

TEST_F (RenderTool, SettingsStereoAndBlockSizes)
{
    // 0.6 s of 440 Hz (A4, note 69) at 48 kHz, written to both channels of a stereo file.
    const auto tone = SignalBuilder (48000.0).tone (440.0, 0.6).samples;
    const auto stereo = writeWav ("stereo.wav", { tone, tone }, 48000.0);
    // Block sizes that do not divide 512, the common one, and a large one must all give the same
    // single note.
    for (const auto* block : { "100", "512", "4096" })
    {
        const auto out = dir.getFile().getChildFile (juce::String ("s") + block + ".mid");
        const auto run = runTool ({ stereo.getFullPathName(), "-o", out.getFullPathName(), "--block", block, "--set",
                                    "octave=-1", "--set", "midiChannel=3" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // A4 is note 69; octave -1 moves it down twelve to 57.
        EXPECT_EQ (notesIn (out), (std::vector<int> { 57 })) << "block " << block;
    }
}

struct ErrorCase
{
    const char* name;
    // Other placeholders (FOLDER, OTHER, NOTES, THREE, TEXT, NODIR) are replaced too.
    std::vector<std::string> args;   // INPUT and OUT are replaced by paths
    const char* message;
};

class RenderToolErrors : public RenderTool,
                         public ::testing::WithParamInterface<ErrorCase>
{};

TEST_P (RenderToolErrors, ClearMessageNonZeroExitNoOutput)
{
    const auto& c = GetParam();
    const auto good = phrase();
    // Three channels of 4410 samples each (0.1 s), the first a constant 0.1 and the others silent.
    const auto threeChannels = writeWav (
        "three.wav", { std::vector<float> (4410, 0.1f), std::vector<float> (4410), std::vector<float> (4410) });
    const auto notAudio = dir.getFile().getChildFile ("notes.txt");
    notAudio.replaceWithText ("not audio at all");
    const auto out = dir.getFile().getChildFile ("out.mid");

    juce::StringArray args;
    for (const auto& a : c.args)
    {
        juce::String arg (a);
        // Placeholders are replaced anywhere inside an argument, in this order, so a path
        // substituted earlier passes through the later replacements as well.
        arg = arg.replace ("FOLDER", dir.getFile().getFullPathName())
                  .replace ("OTHER", dir.getFile().getChildFile ("other.mid").getFullPathName())
                  .replace ("NOTES", dir.getFile().getChildFile ("n.csv").getFullPathName())
                  .replace ("INPUT", good.getFullPathName())
                  .replace ("THREE", threeChannels.getFullPathName())
                  .replace ("TEXT", notAudio.getFullPathName())
                  .replace ("OUT", out.getFullPathName())
                  .replace ("NODIR", dir.getFile().getChildFile ("missing/out.mid").getFullPathName());
        args.add (arg);
    }

    const auto run = runTool (args);
    EXPECT_NE (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    EXPECT_TRUE (run.output.contains ("(--help for usage)")) << run.output;
    // An error gives one line and the hint, not the whole usage text.
    EXPECT_FALSE (run.output.contains ("usage: ")) << "one line, not the whole usage: " << run.output;
    EXPECT_FALSE (out.exists());
    // The folder is listed recursively: only the three inputs made above may be in it, so nothing
    // was written, not even a temporary.
    for (const auto& file : dir.getFile().findChildFiles (juce::File::findFiles, true))
        EXPECT_TRUE (file == good || file == threeChannels || file == notAudio)
            << "no output of any kind: " << file.getFullPathName();
}

// Each row is one user mistake: a missing or unreadable input, a bad --set value, a bad option or
// option pair, an output that cannot be written, or two outputs on one path. Each row's name
// becomes its test name.
INSTANTIATE_TEST_SUITE_P (
    Cases, RenderToolErrors,
    ::testing::Values (
        ErrorCase { "MissingInput", { "/nonexistent/in.wav", "-o", "OUT" }, "no such file" },
        ErrorCase { "NotAudio", { "TEXT", "-o", "OUT" }, "not an audio file" },
        ErrorCase { "ThreeChannels", { "THREE", "-o", "OUT" }, "3 channels" },
        ErrorCase { "UnknownParameter", { "INPUT", "-o", "OUT", "--set", "volume=1" }, "unknown parameter 'volume'" },
        ErrorCase { "OutOfRange", { "INPUT", "-o", "OUT", "--set", "octave=5" }, "out of range" },
        ErrorCase { "NotANumber", { "INPUT", "-o", "OUT", "--set", "input_level=loud" }, "not a number" },
        ErrorCase { "FractionalInteger", { "INPUT", "-o", "OUT", "--set", "midiChannel=2.5" }, "whole number" },
        ErrorCase { "UnwritableOutput", { "INPUT", "-o", "NODIR" }, "cannot write" },
        ErrorCase { "NoOutputGiven", { "INPUT" }, "-o OUTPUT.mid" },
        ErrorCase { "BadBlock", { "INPUT", "-o", "OUT", "--block", "0" }, "--block" },
        ErrorCase { "BlockWithNotes",
                    { "INPUT", "-o", "OUT", "--notes", "--block", "256" },
                    "--block goes with --live" },
        ErrorCase { "BendsWithoutNotes", { "INPUT", "-o", "OUT", "--bends" }, "--bends goes with --notes" },
        ErrorCase { "TempoNotANumber", { "INPUT", "-o", "OUT", "--bpm", "fast" }, "--bpm takes a tempo" },
        ErrorCase { "TempoOutOfRange", { "INPUT", "-o", "OUT", "--bpm", "0" }, "--bpm takes a tempo" },
        ErrorCase { "PictureOverTheMidi",
                    { "INPUT", "-o", "OUT", "--png", "OUT" },
                    "two outputs would be the same file" },
        ErrorCase { "PictureOverTheList",
                    { "INPUT", "-o", "OUT", "--png", "NOTES", "--csv", "NOTES" },
                    "two outputs would be the same file" },
        ErrorCase { "EmptyOutputName", { "INPUT", "-o", "" }, "-o needs a value" },
        ErrorCase { "OutputTwice", { "INPUT", "-o", "OUT", "-o", "OTHER" }, "-o is given twice" },
        ErrorCase { "LiveAndNotes", { "INPUT", "-o", "OUT", "--live", "--notes" }, "--live and --notes: choose one" },
        ErrorCase { "AFolderAsInput", { "FOLDER", "-o", "OUT" }, "it is a folder, not an audio file" },
        ErrorCase { "UnknownOptionAfterInput", { "INPUT", "-o", "OUT", "--fast" }, "unknown option --fast" }),
    [] (const auto& row) { return std::string (row.param.name); });
}

namespace
{
// The output is never allowed to destroy the recording or a system file.
TEST_F (RenderTool, RefusesToWriteOverItsInputByAnyName)
{
    // The same recording under four names: its own path, that path with "/./" in it, a symbolic
    // link to it and a hard link sharing its inode.
    const auto input = phrase();
    const auto original = [&]
    {
        juce::MemoryBlock m;
        input.loadFileAsData (m);
        return m;
    }();
    const auto symlink = dir.getFile().getChildFile ("link.wav");
    ASSERT_TRUE (input.createSymbolicLink (symlink, true));
    const auto hardLink = dir.getFile().getChildFile ("hard.wav");
    // ::link returns 0 once the hard link exists.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const auto dotted = dir.getFile().getFullPathName() + "/./" + input.getFileName();

    for (const auto& output :
         { input.getFullPathName(), dotted, symlink.getFullPathName(), hardLink.getFullPathName() })
    {
        const auto run = runTool ({ input.getFullPathName(), "-o", output });
        // Each name must be refused with exit code 2.
        EXPECT_EQ (run.exitCode, 2) << output;
        EXPECT_TRUE (run.output.contains ("refusing to write over the input")) << run.output;
        juce::MemoryBlock now;
        ASSERT_TRUE (input.loadFileAsData (now));
        // Bytes are compared, so even a rewrite of the same length would be caught.
        EXPECT_TRUE (now == original) << "the recording is untouched after -o " << output;
        EXPECT_TRUE (symlink.isSymbolicLink());
    }
}

TEST_F (RenderTool, WritesThroughALinkAndIntoADeviceInPlace)
{
    const auto input = phrase();
    const auto target = dir.getFile().getChildFile ("target.mid");
    const auto link = dir.getFile().getChildFile ("link.mid");
    // The target does not exist yet, so the link dangles until the converter writes through it.
    ASSERT_TRUE (target.createSymbolicLink (link, true));   // dangling until the tool writes
    auto run = runTool ({ input.getFullPathName(), "-o", link.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Writing through the link must leave the link in place and put the MIDI in its target.
    EXPECT_TRUE (link.isSymbolicLink()) << "the link stays a link";
    EXPECT_EQ (notesIn (target), (std::vector<int> { 57, 64 }));

    // A character device like /dev/null, made here: it must still be one after.
    const auto device = dir.getFile().getChildFile ("null-device");
    // mknod needs privileges; without them GTEST_SKIP ends the test here, and the /dev/full check
    // below is not run either.
    if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    run = runTool ({ input.getFullPathName(), "-o", device.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    struct stat info
    {};
    // stat follows the path, so the file type seen is that of the node itself after the write.
    ASSERT_EQ (::stat (device.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode)) << "still a device";

    // /dev/full refuses every byte: a clear error, and the device stays.
    if (::stat ("/dev/full", &info) != 0 || ! S_ISCHR (info.st_mode))
        GTEST_SKIP() << "no /dev/full here";
    run = runTool ({ input.getFullPathName(), "-o", "/dev/full" });
    EXPECT_EQ (run.exitCode, 2) << run.output;
    // The system's own message for a full device must reach the user.
    EXPECT_TRUE (run.output.contains ("No space left on device")) << run.output;
    ASSERT_EQ (::stat ("/dev/full", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));
}
}

namespace
{
// Merges every track into one sequence, keeping timestamps in ticks, and links each note-on to its
// note-off through noteOffObject. The file's ticks per quarter note is returned through
// `ticksPerQuarter`.
juce::MidiMessageSequence readBack (const juce::File& midiFile, int& ticksPerQuarter)
{
    juce::MidiFile file;
    juce::FileInputStream stream (midiFile);
    EXPECT_TRUE (stream.openedOk() && file.readFrom (stream));
    ticksPerQuarter = file.getTimeFormat();
    juce::MidiMessageSequence all;
    for (int t = 0; t < file.getNumTracks(); ++t)
        all.addSequence (*file.getTrack (t), 0.0);
    all.updateMatchedPairs();
    return all;
}

// A recording that ends mid-note still gives a complete file.
TEST_F (RenderTool, ANoteSoundingAtTheEndIsEndedThere)
{
    // 0.1 s of silence, then 0.6 s of 220 Hz running to the end of the file: 0.7 s, or 30870
    // samples at 44.1 kHz.
    const auto input =
        writeWav ("ends-singing.wav", { SignalBuilder (44100.0).silence (0.1).tone (220.0, 0.6).samples });
    const auto out = dir.getFile().getChildFile ("out.mid");
    const auto run = runTool ({ input.getFullPathName(), "-o", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    int ticksPerQuarter = 0;
    const auto midi = readBack (out, ticksPerQuarter);
    int noteOns = 0;
    for (const auto* event : midi)
    {
        if (! event->message.isNoteOn())
            continue;
        ++noteOns;
        // A note-on without a matching note-off means the file leaves that note sounding.
        ASSERT_NE (event->noteOffObject, nullptr) << "note " << event->message.getNoteNumber() << " is never released";
        EXPECT_EQ (event->noteOffObject->message.getTimeStamp(), 30870.0)
            << "ended where the input ends: 0.7 s, one tick per sample";
    }
    EXPECT_EQ (noteOns, 1);
}

// Over 100 minutes between two events does not fit one delta time; the
// file stays valid and the times exact.
TEST_F (RenderTool, LongSilencesStayWithinTheFormat)
{
    juce::MidiMessageSequence midi;
    // 3.5 hours is 12600 s, or 555,660,000 ticks at one tick per sample, more than the 268,435,455
    // the largest four-byte delta time can hold.
    const double hours = 3.5 * 3600.0;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0.0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), hours);
    const auto out = dir.getFile().getChildFile ("long.mid");
    kelvo::render::writeMidiFile (midi, 44100.0, 24, out);

    int ticksPerQuarter = 0;
    const auto back = readBack (out, ticksPerQuarter);
    double noteOffTick = -1.0;
    for (const auto* event : back)
        if (event->message.isNoteOff())
            noteOffTick = event->message.getTimeStamp();
    // The note-off must land on the exact tick, with no drift from however the long gap is split.
    EXPECT_EQ (noteOffTick, hours * 44100.0);

    // Every delta time in the track is a variable-length number of at most four bytes.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (out.loadFileAsData (bytes));
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    // The header chunk is 14 bytes (ID, length and six bytes of data), and the track chunk's ID
    // and length take 8 more.
    size_t at = 14 + 8;   // header chunk, then the track chunk's header
    while (at < bytes.getSize())
    {
        int length = 0;
        // Bytes with the top bit set continue the number, so `length` counts every byte but the
        // last: a four-byte delta time gives 3.
        while (data[at] & 0x80)
        {
            ++at;
            ++length;
        }
        ++at;
        ASSERT_LT (length, 4) << "a delta time longer than four bytes at byte " << at;
        const auto status = data[at];
        // A meta event is 0xff, its type and a one-byte length, then that many bytes.
        if (status == 0xff)
        {
            const auto size = data[at + 2];   // every meta event here is shorter than 128 bytes
            at += 3 + size;
        }
        else
        {
            // Every other event is taken as a status byte and two data bytes, with no running
            // status.
            at += 3;   // note on / off
        }
    }
}
}

namespace
{
// Converts with sox or lame (installed by the test command); false if the
// program is missing or fails.
bool convert (const juce::StringArray& command)
{
    // Only stderr is captured, and it is read to the end so the child cannot block on a full pipe.
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdErr))
        return false;
    process.readAllProcessOutput();
    // Success needs the program to finish within 60 s with exit code 0.
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

// The same recording in every format people hand it over in gives the same notes.
TEST_F (RenderTool, ReadsEveryCommonFormatAlike)
{
    const auto wav = phrase();
    const auto base = dir.getFile().getChildFile ("phrase").getFullPathName();
    // Each entry builds one format from the 24-bit phrase with sox or lame; the path to convert is
    // always the command's last argument.
    const std::vector<std::pair<std::string, juce::StringArray>> made {
        { "16-bit WAV", { "sox", wav.getFullPathName(), "-b", "16", base + "16.wav" } },
        { "32-bit float WAV", { "sox", wav.getFullPathName(), "-e", "floating-point", "-b", "32", base + "f32.wav" } },
        { "AIFF", { "sox", wav.getFullPathName(), base + ".aiff" } },
        { "FLAC", { "sox", wav.getFullPathName(), base + ".flac" } },
        { "Ogg Vorbis", { "sox", wav.getFullPathName(), base + ".ogg" } },
        { "MP3", { "lame", "--quiet", wav.getFullPathName(), base + ".mp3" } }
    };

    const auto expected = std::vector<int> { 57, 64 };
    for (const auto& [format, command] : made)
    {
        // A missing converter ends the whole test through GTEST_SKIP, so the 64-bit case below is
        // not reached either.
        if (! convert (command))
            GTEST_SKIP() << "cannot make a " << format << " file here (" << command[0] << ")";
        const auto input = command[command.size() - 1];
        // The input's full name plus ".mid" (for example "phrase16.wav.mid") keeps each format's
        // output apart.
        const auto out = dir.getFile().getChildFile (juce::File (input).getFileName() + ".mid");
        const auto run = runTool ({ input, "-o", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << format << ": " << run.output;
        EXPECT_EQ (notesIn (out), expected) << format;
    }

    // 64-bit float WAV: refused with a message that says what it is.
    ASSERT_TRUE (convert ({ "sox", wav.getFullPathName(), "-e", "floating-point", "-b", "64", base + "f64.wav" }));
    const auto out = dir.getFile().getChildFile ("f64.mid");
    const auto run = runTool ({ base + "f64.wav", "-o", out.getFullPathName() });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("64-bit floating-point WAV is not supported")) << run.output;
    EXPECT_FALSE (out.exists());
}

TEST_F (RenderTool, PathsBeyondAscii)
{
    // The folder and both file names are built from UTF-8 literals, so the tool must pass
    // non-ASCII bytes through to the file system intact.
    const auto folder = dir.getFile().getChildFile (juce::String::fromUTF8 ("chansons été"));
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile (juce::String::fromUTF8 ("café.wav"));
    ASSERT_TRUE (phrase().copyFileTo (input));
    const auto out = folder.getChildFile (juce::String::fromUTF8 ("résumé.mid"));
    const auto run = runTool ({ input.getFullPathName(), "-o", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (notesIn (out), (std::vector<int> { 57, 64 }));
}
}

namespace
{
// A folder of takes in one command: every good file is written, a bad one
// is reported and makes the exit code non-zero, the others go on.
TEST_F (RenderTool, ConvertsManyFilesIntoAFolder)
{
    // b is at 48 kHz, to check that rates are handled per file; 262 Hz is nearest C4, note 60.
    const auto a = writeWav ("a.wav", { SignalBuilder (44100.0).tone (220.0, 0.5).silence (0.3).samples });
    const auto b = writeWav ("b.wav", { SignalBuilder (48000.0).tone (330.0, 0.5).silence (0.3).samples }, 48000.0);
    const auto c = writeWav ("c.wav", { SignalBuilder (44100.0).tone (262.0, 0.5).silence (0.3).samples });
    const auto broken = dir.getFile().getChildFile ("broken.wav");
    broken.replaceWithText ("not audio");

    const auto folder = dir.getFile().getChildFile ("midi");
    // The trailing slash makes -o a folder; the broken file sits between good ones so that work
    // after a failure is checked.
    auto run = runTool ({ a.getFullPathName(), broken.getFullPathName(), b.getFullPathName(), c.getFullPathName(), "-o",
                          folder.getFullPathName() + "/", "-j", "2" });
    EXPECT_EQ (run.exitCode, 2) << run.output;
    // Each error line is prefixed with the name of the input it concerns.
    EXPECT_TRUE (run.output.contains ("broken.wav: kelvo-midi-render: cannot read")) << run.output;
    EXPECT_TRUE (run.output.contains ("1 of 4 files failed")) << run.output;
    EXPECT_EQ (notesIn (folder.getChildFile ("a.mid")), (std::vector<int> { 57 }));
    EXPECT_EQ (notesIn (folder.getChildFile ("b.mid")), (std::vector<int> { 64 }));
    EXPECT_EQ (notesIn (folder.getChildFile ("c.mid")), (std::vector<int> { 60 }));
    // A failed input leaves no output of its own behind.
    EXPECT_FALSE (folder.getChildFile ("broken.mid").exists());

    // One at a time gives the very same files.
    const auto serial = dir.getFile().getChildFile ("serial");
    // A run with -j 1 and without the broken file; its outputs are compared byte for byte with
    // those of the -j 2 run.
    run = runTool ({ a.getFullPathName(), b.getFullPathName(), c.getFullPathName(), "-o",
                     serial.getFullPathName() + "/", "-j", "1" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    for (const auto* name : { "a.mid", "b.mid", "c.mid" })
    {
        juce::MemoryBlock parallel, one;
        ASSERT_TRUE (folder.getChildFile (name).loadFileAsData (parallel));
        ASSERT_TRUE (serial.getChildFile (name).loadFileAsData (one));
        EXPECT_TRUE (parallel == one) << name;
    }
}

TEST_F (RenderTool, BatchMistakesAreCaughtBeforeAnythingRuns)
{
    const auto a = phrase();
    // A second input with the same base name in another folder, so both map to phrase.mid.
    const auto sameName = dir.getFile().getChildFile ("other").getChildFile ("phrase.wav");
    ASSERT_TRUE (sameName.getParentDirectory().createDirectory() && a.copyFileTo (sameName));
    const auto folder = dir.getFile().getChildFile ("out");

    auto run = runTool ({ a.getFullPathName(), sameName.getFullPathName(), "-o", folder.getFullPathName() + "/" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("would both write phrase.mid")) << run.output;
    // The clash is found before any work starts: the output folder is not even created.
    EXPECT_FALSE (folder.exists());

    // Two inputs with a single file as output are refused as well.
    run = runTool ({ a.getFullPathName(), sameName.getFullPathName(), "-o",
                     dir.getFile().getChildFile ("x.mid").getFullPathName() });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("several inputs need a folder")) << run.output;
}
}

namespace
{
// A recording cut short (the header promises more than the file holds) is
// converted as far as it goes, with a warning that says how much is missing.
TEST_F (RenderTool, ATruncatedWavIsConvertedWithAWarning)
{
    const auto whole = writeWav (
        "whole.wav", { SignalBuilder (44100.0).tone (220.0, 0.5).silence (0.2).tone (330.0, 0.5).samples }, 44100.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto cut = dir.getFile().getChildFile ("cut.wav");
    // 24-bit mono: keep the header and 0.6 s of the 1.2 s.
    const auto keep = bytes.getSize() - (size_t) (0.6 * 44100.0) * 3;
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), keep));

    const auto out = dir.getFile().getChildFile ("cut.mid");
    const auto run = runTool ({ cut.getFullPathName(), "-o", out.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (
        run.output.contains ("warning: '" + cut.getFullPathName() + "' is 0.60 s shorter than its header says"))
        << run.output;
    // Only the A3 survives the cut.
    EXPECT_EQ (notesIn (out), (std::vector<int> { 57 }));
}
}

namespace
{
TEST_F (RenderTool, NoteListAsCsv)
{
    const auto input = phrase();
    const auto out = dir.getFile().getChildFile ("out.mid");
    const auto csv = dir.getFile().getChildFile ("notes.csv");
    auto run = runTool ({ input.getFullPathName(), "-o", out.getFullPathName(), "--csv", csv.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines (csv.loadFileAsString().trim());
    // A header line and one line for each of the phrase's two notes.
    ASSERT_EQ (lines.size(), 3) << csv.loadFileAsString();
    EXPECT_EQ (lines[0], "onset_s,offset_s,note,name,frequency_hz,velocity");
    // The first note reads as A3 at 220.000 Hz with velocity 127.
    EXPECT_TRUE (lines[1].contains (",57,A3,220.000,127")) << lines[1];
    // The frequency column gives E4's equal-tempered 329.628 Hz, not the 330 Hz that was played,
    // so it is the note's frequency, not the measured one.
    EXPECT_TRUE (lines[2].contains (",64,E4,329.628,")) << lines[2];

    // The note list may not land on the input either.
    run = runTool ({ input.getFullPathName(), "-o", out.getFullPathName(), "--csv", input.getFullPathName() });
    // --csv onto the input is refused with exit code 2 before anything is written.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.output.contains ("refusing to write over the input")) << run.output;
}
}

namespace
{
// The piano roll: a PNG of the stated size with each note's bar where the
// note and its time put it.
TEST_F (RenderTool, DrawsAPianoRoll)
{
    const auto input = phrase();   // A3 0-0.5 s, E4 0.7-1.2 s
    const auto roll = dir.getFile().getChildFile ("roll.png");
    const auto run = runTool ({ input.getFullPathName(), "-o", dir.getFile().getChildFile ("p.mid").getFullPathName(),
                                "--png", roll.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom (roll);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 900);

    // The same layout is computed here in the test process by rendering the input with the built
    // bundle, so pixel positions come from the layout code, not from fixed numbers.
    kelvo::render::Options options;
    options.input = input;
    options.plugin = kelvo::testing::builtBundle();
    const auto layout = kelvo::render::pianoRollLayoutFor (kelvo::render::render (options), 24.0);
    // The y of a note's row centre, minus half a row, is the row's top; three pixels below it lies
    // inside the note's bar.
    const auto barTop = [&] (int note) { return (int) (layout.yOfNote (note) - layout.rowHeight() / 2.0f) + 3; };
    // 0.3 s falls inside A3 (0 to 0.5 s) and 1.0 s inside E4 (0.7 to 1.2 s); the two checks that
    // follow cross the times over to check the bars do not show up where their notes are absent.
    EXPECT_EQ (image.getPixelAt ((int) layout.xOf (0.3), barTop (57)), kelvo::render::pianoRollNoteColour);
    EXPECT_EQ (image.getPixelAt ((int) layout.xOf (1.0), barTop (64)), kelvo::render::pianoRollNoteColour);
    EXPECT_NE (image.getPixelAt ((int) layout.xOf (1.0), barTop (57)), kelvo::render::pianoRollNoteColour)
        << "no A3 at 1 s";
    EXPECT_NE (image.getPixelAt ((int) layout.xOf (0.3), barTop (64)), kelvo::render::pianoRollNoteColour)
        << "no E4 at 0.3 s";
}
}

namespace
{
// --notes: a legato phrase and a glide between held notes become one note per
// held pitch, no pitch bend, each placed where its tone starts (within 23 ms).
// The pitch of a recording around a time: YIN over 4096 samples.
double pitchAt (const float* samples, int length, double rate, double seconds)
{
    constexpr int window = 4096;
    // The window is centred on the time asked for: at 0.4 s and 44.1 kHz it starts at 17640 - 2048
    // = 15592.
    const int start = (int) (seconds * rate) - window / 2;
    // A window that would start before the recording or run past its end gives -1 instead of a
    // pitch.
    if (start < 0 || start + window > length)
        return -1.0;
    kelvo::Yin yin {};
    kelvo::Yin_init (&yin, window, 0.15f);
    yin.sampleRate = (int) rate;
    const double pitch = kelvo::Yin_getPitch (&yin, samples + start);
    // Yin_free is called after every Yin_init, once the pitch is taken.
    kelvo::Yin_free (&yin);
    return pitch;
}

// Reads a whole WAV into a buffer of its own size and sets `rate`; a file that cannot be read
// gives an empty buffer and leaves `rate` unchanged.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    rate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A converted glide played by a General MIDI synth (FluidSynth with its
// General MIDI sound font) sounds at the pitch that was sung, for either
// bend range: the file sets the synth's bend range before the first note.
// Both are measured alike, so the estimator's own lag in the glide cancels.
TEST_F (RenderTool, AGeneralMidiPlayerPlaysTheSungPitch)
{
    const auto soundFont = juce::File ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    ASSERT_TRUE (soundFont.existsAsFile()) << "the tests need fluid-soundfont-gm (scripts/install-deps.sh)";
    // E4 is seven semitones above A3: 220 * 2^(7/12), about 329.63 Hz.
    const double a3 = 220.0, e4 = 220.0 * std::pow (2.0, 7.0 / 12.0);
    // 0.8 s on A3, a 0.8 s glide up to E4, then 1.0 s on E4: 2.6 s in all.
    const auto sung = SignalBuilder (44100.0).tone (a3, 0.8).glide (a3, e4, 0.8).tone (e4, 1.0).samples;
    const auto glide = writeWav ("glide.wav", { sung });

    // The plain values "1" and "0" of pitchbend_range give bend ranges of 24 and 12 semitones;
    // each run also uses a different MIDI channel, so the set-up must follow the channel setting.
    for (const auto& [rangeSetting, semitones, channel] : { std::tuple { "1", 24, 1 }, std::tuple { "0", 12, 3 } })
    {
        SCOPED_TRACE (juce::String ("bend range ") + juce::String (semitones));
        const auto mid = dir.getFile().getChildFile ("glide" + juce::String (semitones) + ".mid");
        const auto run = runTool ({ glide.getFullPathName(), "-o", mid.getFullPathName(), "--set",
                                    juce::String ("pitchbend_range=") + rangeSetting, "--set",
                                    "midiChannel=" + juce::String (channel) });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // Before the first note: RPN 0 = the range, 0 cents, then the null RPN.
        int ticksPerQuarter = 0;
        std::vector<std::pair<int, int>> setUp;
        for (const auto* event : readBack (mid, ticksPerQuarter))
        {
            const auto& m = event->message;
            if (m.isNoteOn())
                break;
            if (m.isController())
            {
                EXPECT_EQ (m.getChannel(), channel);
                setUp.emplace_back (m.getControllerNumber(), m.getControllerValue());
            }
        }
        // CC 101 and CC 100 at 0 select RPN 0, pitch-bend sensitivity; CC 6 gives the semitones
        // and CC 38 the cents; 127 on both selectors then deselects it, the null RPN.
        EXPECT_EQ (setUp, (std::vector<std::pair<int, int>> {
                              { 101, 0 }, { 100, 0 }, { 6, semitones }, { 38, 0 }, { 101, 127 }, { 100, 127 } }));

        const auto played = dir.getFile().getChildFile ("played" + juce::String (semitones) + ".wav");
        // -n and -i run fluidsynth with no MIDI driver and no shell, -q quietly, -R 0 and -C 0
        // turn reverb and chorus off, -r sets 44.1 kHz and -F renders the MIDI file to a WAV.
        const auto synth =
            runProgram ("fluidsynth", { "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", "44100", "-F",
                                        played.getFullPathName(), soundFont.getFullPathName(), mid.getFullPathName() });
        ASSERT_EQ (synth.exitCode, 0) << synth.output;
        double rate = 0.0;
        const auto audio = readWav (played, rate);
        ASSERT_GT (audio.getNumSamples(), 0) << synth.output;
        // The glide runs from 0.8 to 1.6 s and E4 from 1.6 to 2.6 s.
        for (const double seconds : { 0.4, 1.2, 2.2 })   // on A3, mid-glide, on E4
        {
            const double wanted = pitchAt (sung.data(), (int) sung.size(), 44100.0, seconds);
            const double heard = pitchAt (audio.getReadPointer (0), audio.getNumSamples(), rate, seconds);
            ASSERT_GT (heard, 0.0) << "no pitch at " << seconds << " s";
            // 1200 * log2(heard / wanted) is the error in cents: hearing 222 Hz where 220 Hz was
            // sung is about 15.7 cents, within the 20 allowed.
            EXPECT_NEAR (1200.0 * std::log2 (heard / wanted), 0.0, 20.0) << "cents off at " << seconds << " s";
        }
    }
}

// --notes is the same file every run: a noisy phrase with a glide,
// converted twice, gives the same MIDI and note list byte for byte.
TEST_F (RenderTool, NotesModeIsTheSameEveryRun)
{
    // A noisy 48 kHz phrase with a glide, so the comparison covers more than a clean tone.
    const auto phrase = writeWav ("phrase.wav", { SignalBuilder (48000.0)
                                                      .noisyTone (196.0, 0.5, 0.4f, 0.02f, 5)
                                                      .glide (196.0, 294.0, 0.2)
                                                      .noisyTone (294.0, 0.6, 0.3f, 0.02f, 6)
                                                      .silence (0.2)
                                                      .samples });
    std::vector<juce::MemoryBlock> midi, lists;
    for (int run = 0; run < 2; ++run)
    {
        const auto out = dir.getFile().getChildFile ("run" + juce::String (run) + ".mid");
        const auto csv = dir.getFile().getChildFile ("run" + juce::String (run) + ".csv");
        const auto result = runTool (
            { phrase.getFullPathName(), "-o", out.getFullPathName(), "--csv", csv.getFullPathName(), "--notes" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        midi.emplace_back();
        lists.emplace_back();
        ASSERT_TRUE (out.loadFileAsData (midi.back()));
        ASSERT_TRUE (csv.loadFileAsData (lists.back()));
    }
    // Over 30 bytes, so the two runs agree on real content, not on an empty file.
    EXPECT_GT (midi[0].getSize(), 30u);
    EXPECT_EQ (midi[0], midi[1]);
    EXPECT_EQ (lists[0], lists[1]);
}

// --notes --bends: the same notes as without, and each note's pitch curve
// as pitch bend from its own number, so note plus bend follows what was
// sung through a slide and a vibrato (within 25 cents: a frame's step).
TEST_F (RenderTool, NotesModeBendsFollowThePitchCurve)
{
    const double a3 = 220.0, e4 = 220.0 * std::pow (2.0, 7.0 / 12.0);
    const auto sung =
        writeWav ("slide.wav",
                  { SignalBuilder (44100.0).tone (a3, 0.6).glide (a3, e4, 0.8).tone (e4, 0.6).silence (0.3).samples });
    const auto plain = dir.getFile().getChildFile ("plain.mid");
    const auto bent = dir.getFile().getChildFile ("bent.mid");
    ASSERT_EQ (runTool ({ sung.getFullPathName(), "-o", plain.getFullPathName(), "--notes" }).exitCode, 0);
    const auto run = runTool ({ sung.getFullPathName(), "-o", bent.getFullPathName(), "--notes", "--bends" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // --bends may add pitch bend but must not change which notes are written.
    EXPECT_EQ (notesIn (bent), notesIn (plain));

    int ticksPerQuarter = 0;
    const auto midi = readBack (bent, ticksPerQuarter);
    // The sounding pitch at a time: the note on then, plus the last bend
    // (24 semitones a full wheel, the default range).
    const auto soundingAt = [&] (double seconds)
    {
        // With no bend yet the wheel is at its centre, 8192.
        int note = -1, wheel = 8192;
        for (const auto* event : midi)
        {
            const auto& m = event->message;
            // One tick per sample, so ticks / 44100 are seconds.
            if (m.getTimeStamp() / 44100.0 > seconds)
                break;
            if (m.isNoteOn())
                note = m.getNoteNumber();
            else if (m.isNoteOff() && m.getNoteNumber() == note)
                note = -1;
            else if (m.isPitchWheel())
                wheel = m.getPitchWheelValue();
        }
        // A full deflection of 8192 is 24 semitones: a wheel of 12288 adds 12.
        return note < 0 ? -1.0 : note + (wheel - 8192) / 8192.0 * 24.0;
    };
    for (const double seconds : { 0.3, 0.8, 1.0, 1.2, 1.7 })
    {
        // The glide is exponential in frequency: at 1.0 s it is halfway, 220 * 2^(3.5/12) ≈ 261.6
        // Hz, note 60.5.
        const double frequency = seconds < 0.6   ? a3
                                 : seconds < 1.4 ? a3 * std::pow (e4 / a3, (seconds - 0.6) / 0.8)
                                                 : e4;
        // Converts frequency to a fractional MIDI note, with A4 = 440 Hz = 69.
        const double wanted = 69.0 + 12.0 * std::log2 (frequency / 440.0);
        // 0.25 of a semitone is the 25 cents allowed.
        EXPECT_NEAR (soundingAt (seconds), wanted, 0.25) << "at " << seconds << " s";
    }
}

// --notes --png: the picture shows the pitch track the notes came from, a
// bright line where the pitch was (through a glide too, between the bars),
// and the level band where there was sound and not after it.
TEST_F (RenderTool, NotesModePictureShowsThePitchTrack)
{
    const double a3 = 220.0, e4 = 220.0 * std::pow (2.0, 7.0 / 12.0);
    const auto sung =
        writeWav ("slide.wav",
                  { SignalBuilder (44100.0).tone (a3, 0.6).glide (a3, e4, 0.8).tone (e4, 0.6).silence (0.4).samples });
    const auto roll = dir.getFile().getChildFile ("roll.png");
    const auto run = runTool ({ sung.getFullPathName(), "-o", dir.getFile().getChildFile ("s.mid").getFullPathName(),
                                "--notes", "--png", roll.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom (roll);
    ASSERT_TRUE (image.isValid());

    kelvo::render::Options options;
    options.input = sung;
    // The file is transcribed here in the test process to get the pitch track and frame length the
    // picture was drawn from; only the input is set.
    const auto transcribed = kelvo::render::transcribeFile (options);
    const kelvo::render::HeardPitch heard { transcribed.track, transcribed.frameSeconds };
    const auto layout = kelvo::render::pianoRollLayoutFor (transcribed.result, 24.0, &heard);

    // The rows, as fractional notes, where a column holds a bright pixel.
    const auto brightRows = [&] (double seconds)
    {
        std::vector<double> rows;
        // The pixel column for a time, as the layout places it.
        const int x = (int) layout.xOf (seconds);
        for (int y = layout.notes.getY(); y < layout.notes.getBottom(); ++y)
        {
            const auto c = image.getPixelAt (x, y);
            // A pixel counts as bright when red, green and blue are all above 0xc0.
            if (c.getRed() > 0xc0 && c.getGreen() > 0xc0 && c.getBlue() > 0xc0)
                rows.push_back (layout.lowestNote + (layout.notes.getBottom() - y) / layout.rowHeight() - 0.5);
        }
        return rows;
    };
    // 60.5 is halfway through the glide at 1.0 s, between the two bars.
    for (const auto& [seconds, pitch] : { std::pair { 0.3, 57.0 }, { 1.0, 60.5 }, { 1.7, 64.0 } })
    {
        const auto rows = brightRows (seconds);
        ASSERT_FALSE (rows.empty()) << "no pitch line at " << seconds << " s";
        for (const double row : rows)
            EXPECT_NEAR (row, pitch, 1.0) << "at " << seconds << " s";
    }
    // 2.3 s falls in the silence from 2.0 to 2.4 s.
    EXPECT_TRUE (brightRows (2.3).empty()) << "a pitch line in the silence";

    const juce::Colour background { 0xff1e2128 };   // the band's ground
    // Three pixels above the bottom of the level band, where any level drawn shows.
    const int foot = layout.level.getBottom() - 3;
    EXPECT_NE (image.getPixelAt ((int) layout.xOf (1.0), foot), background) << "no level while the tone sounds";
    EXPECT_EQ (image.getPixelAt ((int) layout.xOf (2.3), foot), background) << "a level in the silence";
}

// --bpm: the file states the tempo asked for, so a DAW draws bars at it,
// and every note starts and ends when it did without it (within 1 ms).
TEST_F (RenderTool, ATempoLeavesTheTimesAsTheyAre)
{
    const auto phrase =
        writeWav ("tempo.wav",
                  { SignalBuilder (44100.0).tone (220.0, 0.4).silence (0.1).tone (330.0, 0.5).silence (0.2).samples });
    // Returns the times in seconds of every note-on and note-off in the first track, and the
    // file's tempo in beats per minute when it holds exactly one tempo event (0 otherwise).
    const auto timesIn = [] (const juce::File& file, double& tempo)
    {
        juce::FileInputStream in (file);
        juce::MidiFile midi;
        std::vector<double> times;
        if (! in.openedOk() || ! midi.readFrom (in))
            return times;
        juce::MidiMessageSequence tempos;
        midi.findAllTempoEvents (tempos);
        // 60 / seconds per quarter gives beats per minute: 93.5 bpm is about 0.6417 s a quarter.
        tempo = tempos.getNumEvents() == 1 ? 60.0 / tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote()
                                           : 0.0;
        midi.convertTimestampTicksToSeconds();
        for (const auto* event : *midi.getTrack (0))
            if (event->message.isNoteOnOrOff())
                times.push_back (event->message.getTimeStamp());
        return times;
    };
    // Both modes must keep their event times when a tempo is given.
    for (const char* mode : { "--notes", "--live" })
    {
        SCOPED_TRACE (mode);
        const auto plain = dir.getFile().getChildFile ("plain.mid");
        const auto timed = dir.getFile().getChildFile ("timed.mid");
        ASSERT_EQ (runTool ({ phrase.getFullPathName(), "-o", plain.getFullPathName(), mode }).exitCode, 0);
        const auto run = runTool ({ phrase.getFullPathName(), "-o", timed.getFullPathName(), mode, "--bpm", "93.5" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        double plainTempo = 0.0, tempo = 0.0;
        const auto before = timesIn (plain, plainTempo);
        const auto after = timesIn (timed, tempo);
        EXPECT_NEAR (tempo, 93.5, 0.001);
        // At least a note-on and a note-off for each of the two tones.
        ASSERT_GE (before.size(), 4u);
        ASSERT_EQ (after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR (after[i], before[i], 0.001) << "event " << i;
    }
}

TEST_F (RenderTool, NotesModeGivesOneNotePerHeldPitch)
{
    const auto legato = writeWav (
        "legato.wav",
        { SignalBuilder (44100.0).tone (220.0, 0.4).tone (262.0, 0.4).tone (330.0, 0.4).silence (0.3).samples });
    // A 0.05 s glide between 220 and 330 Hz, so the second tone starts at 0.45 s.
    const auto glide = writeWav ("glide.wav", { SignalBuilder (44100.0)
                                                    .tone (220.0, 0.4)
                                                    .glide (220.0, 330.0, 0.05)
                                                    .tone (330.0, 0.4)
                                                    .silence (0.3)
                                                    .samples });
    // Two 512-sample frames at 44.1 kHz: about 23.2 ms.
    const double slack = 2.0 * 512.0 / 44100.0;

    for (const auto& [input, notes, onsets] :
         { std::tuple { legato, std::vector<int> { 57, 60, 64 }, std::vector<double> { 0.0, 0.4, 0.8 } },
           std::tuple { glide, std::vector<int> { 57, 64 }, std::vector<double> { 0.0, 0.45 } } })
    {
        const auto out = dir.getFile().getChildFile (input.getFileNameWithoutExtension() + ".mid");
        const auto run = runTool ({ input.getFullPathName(), "-o", out.getFullPathName(), "--notes" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (notesIn (out), notes) << input.getFileName();

        int ticksPerQuarter = 0;
        const auto midi = readBack (out, ticksPerQuarter);
        std::vector<double> found;
        for (const auto* event : midi)
        {
            EXPECT_FALSE (event->message.isPitchWheel()) << "no pitch bend in a file for editing";
            if (event->message.isController())
            {
                // No controller may come after 1.5 s; the legato recording is 1.5 s long and the
                // glide 1.15 s.
                EXPECT_LE (event->message.getTimeStamp() / 44100.0, 1.5)
                    << "a level or modulation change after the recording ends";
            }
            if (event->message.isNoteOn())
                found.push_back (event->message.getTimeStamp() / 44100.0);   // one tick per sample
        }
        ASSERT_EQ (found.size(), onsets.size()) << input.getFileName();
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR (found[i], onsets[i], slack) << input.getFileName() << ", note " << i;
    }
}
}

namespace
{
// --notes ends a note where it is let go, though the pitch still sounds
// (a release into a quiet tail), and starts it again where the level climbs
// back (a second attack on the same pitch); the live MIDI holds one note.
TEST_F (RenderTool, NotesModeEndsANoteWhereItIsLetGo)
{
    // 0.5 s loud, 0.3 s at about a sixth of the level on the same pitch, 0.5 s loud again, then
    // 0.3 s of silence: the loud parts start at 0 and 0.8 s and end at 0.5 and 1.3 s.
    const auto input = writeWav ("attacks.wav", { SignalBuilder (44100.0)
                                                      .tone (220.0, 0.5, 0.5f)
                                                      .tone (220.0, 0.3, 0.08f)
                                                      .tone (220.0, 0.5, 0.5f)
                                                      .silence (0.3)
                                                      .samples });
    const auto live = dir.getFile().getChildFile ("live.mid");
    const auto notes = dir.getFile().getChildFile ("notes.mid");
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", live.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", notes.getFullPathName(), "--notes" }).exitCode, 0);
    // The plug-in is run without --notes here, so one note through the quiet part is its own
    // behaviour.
    ASSERT_EQ (notesIn (live), (std::vector<int> { 57 })) << "the plug-in holds the pitch through the quiet part";
    ASSERT_EQ (notesIn (notes), (std::vector<int> { 57, 57 }));

    int ticksPerQuarter = 0;
    auto midi = readBack (notes, ticksPerQuarter);
    midi.updateMatchedPairs();
    std::vector<std::pair<double, double>> spans;
    for (const auto* event : midi)
        if (event->message.isNoteOn() && event->noteOffObject != nullptr)
            spans.emplace_back (event->message.getTimeStamp() / 44100.0,
                                event->noteOffObject->message.getTimeStamp() / 44100.0);

    // Within 70 ms: the level's window and the release's first frames.
    const double slack = 2.0 * 512.0 / 44100.0 + 512.0 / 11025.0;
    ASSERT_EQ (spans.size(), 2u);
    EXPECT_NEAR (spans[0].first, 0.0, slack);
    EXPECT_NEAR (spans[0].second, 0.5, slack);
    EXPECT_NEAR (spans[1].first, 0.8, slack);
    EXPECT_NEAR (spans[1].second, 1.3, slack);
}
}

namespace
{
// The bytes of a file, changed at one place (a header field, say).
void patchFile (const juce::File& file, size_t at, std::initializer_list<unsigned char> bytes)
{
    // Overwrites bytes in place from `at` on; the whole patch must lie within the file.
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    ASSERT_LE (at + bytes.size(), data.getSize());
    std::copy (bytes.begin(), bytes.end(), static_cast<unsigned char*> (data.getData()) + at);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

// Where a chunk's ID first appears in a file (sox puts a comment before an
// AIFF's COMM chunk).
size_t offsetOf (const juce::File& file, const char* id)
{
    // Finds the first occurrence of `id` anywhere in the file's bytes; it fails the test and
    // returns npos when there is none.
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data));
    const auto text = std::string (static_cast<const char*> (data.getData()), data.getSize());
    const auto at = text.find (id);
    EXPECT_NE (at, std::string::npos) << id;
    return at;
}

// Files whose headers claim what they do not hold, and files named as
// something they are not: each is read for what it is, or refused for what
// it is, never misread.
TEST_F (RenderTool, ReadsFilesForWhatTheyAreNotWhatTheyClaim)
{
    const auto wav = phrase();   // A3 then E4, 1.5 s, 24-bit mono
    const auto base = dir.getFile().getChildFile ("made").getFullPathName();
    ASSERT_TRUE (convert ({ "sox", wav.getFullPathName(), "-b", "16", base + "16.wav" }));
    ASSERT_TRUE (convert ({ "sox", wav.getFullPathName(), "-b", "16", base + ".aiff" }));
    ASSERT_TRUE (convert ({ "sox", wav.getFullPathName(), base + ".flac" }));

    struct Case
    {
        const char* name;
        juce::StringArray make;   // a sox command, run first (may be empty)
        std::function<void (const juce::File&)> damage;
        juce::String input;
        int exitCode;
        const char* says;         // in the output
        std::vector<int> notes;   // when it converts
    };
    // Gives a damage step that copies `from` over the file to be read.
    const auto copyOf = [&] (const juce::String& from)
    { return [from] (const juce::File& to) { ASSERT_TRUE (juce::File (from).copyFileTo (to)); }; };
    // The 16-bit WAV, the 16-bit AIFF and the FLAC made above are the sources the damaged cases
    // start from.
    const auto wav16 = base + "16.wav", aiff = base + ".aiff", flac = base + ".flac";
    const std::vector<Case> cases {
        { "FLAC named .wav",
          { "sox", wav.getFullPathName(), "-t", "flac", base + "-flac.wav" },
          {},
          base + "-flac.wav",
          0,
          "2 notes",
          { 57, 64 } },
        { "WAV with no extension", {}, copyOf (wav16), base + "-noext", 0, "2 notes", { 57, 64 } },
        { "32-bit float AIFC",
          { "sox", wav.getFullPathName(), "-t", "aifc", "-e", "floating-point", "-b", "32", base + ".aifc" },
          {},
          base + ".aifc",
          0,
          "2 notes",
          { 57, 64 } },
        { "WAV claiming 65535 channels",
          {},
          [&] (const juce::File& f)
          {
              copyOf (wav16) (f);
              // In the 44-byte WAV header, bytes 22 and 23 hold the channel count, little-endian:
              // 0xffff is 65535.
              patchFile (f, 22, { 0xff, 0xff });
          },
          base + "-channels.wav",
          2,
          "has 65535 channels",
          {} },
        { "12-bit WAV",
          {},
          [&] (const juce::File& f)
          {
              copyOf (wav16) (f);
              // Bytes 34 and 35 of the header hold bits per sample, little-endian.
              patchFile (f, 34, { 12, 0 });
          },
          base + "-12.wav",
          2,
          "12-bit WAV is not supported",
          {} },
        { "12-bit AIFF",
          {},
          [&] (const juce::File& f)
          {
              copyOf (aiff) (f);
              // After COMM's 4-byte ID and 4-byte size come 2 bytes of channels and 4 of frames,
              // so the sample size is big-endian at +14.
              patchFile (f, offsetOf (f, "COMM") + 14, { 0, 12 });
          },
          base + "-12.aiff",
          2,
          "12-bit AIFF is not supported",
          {} },
        { "AIFF claiming 2^32-1 frames",
          {},
          [&] (const juce::File& f)
          {
              copyOf (aiff) (f);
              // The 4-byte frame count at +10, set to 4294967295; the tool must convert the 1.5 s
              // the file really holds.
              patchFile (f, offsetOf (f, "COMM") + 10, { 0xff, 0xff, 0xff, 0xff });
          },
          base + "-long.aiff",
          0,
          "shorter than its header says; converting the 1.50 s it holds",
          { 57, 64 } },
        { "AIFF cut at 0.6 s",
          {},
          [&] (const juce::File& f)
          {
              juce::MemoryBlock data;
              ASSERT_TRUE (juce::File (aiff).loadFileAsData (data));
              // 0.9 s of 16-bit mono is 79380 bytes; 0.6 s is left, enough for the A3 only.
              ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize() - (size_t) (0.9 * 44100.0) * 2));
          },
          base + "-cut.aiff",
          0,
          "0.90 s shorter than its header says",
          { 57 } },
        // STREAMINFO's 36-bit length (from the low 4 bits of byte 21), all ones: 18 days.
        { "FLAC claiming 2^36 samples",
          {},
          [&] (const juce::File& f)
          {
              juce::MemoryBlock data;
              ASSERT_TRUE (juce::File (flac).loadFileAsData (data));
              auto* bytes = static_cast<unsigned char*> (data.getData());
              // Only the low four bits of byte 21 belong to the length; the upper bits are left as
              // they were.
              bytes[21] |= 0x0f;
              std::fill (bytes + 22, bytes + 26, 0xff);
              ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize()));
          },
          base + "-long.flac",
          0,
          "shorter than its header says; converting the 1.50 s it holds",
          { 57, 64 } },
        // Silence takes few bytes: a third of them ends in the first tone.
        { "FLAC cut in its first tone",
          {},
          [&] (const juce::File& f)
          {
              juce::MemoryBlock data;
              ASSERT_TRUE (juce::File (flac).loadFileAsData (data));
              // The first 30% of the bytes.
              ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize() * 3 / 10));
          },
          base + "-cut.flac",
          0,
          "shorter than its header says",
          { 57 } },
        { "FLAC with an ID3v1 tag after it",
          {},
          [&] (const juce::File& f)
          {
              copyOf (flac) (f);
              // "TAG" and 125 more bytes make the 128 bytes of an ID3v1 tag; the full 1.50 s must
              // still be read.
              ASSERT_TRUE (f.appendText ("TAG" + juce::String::repeatedString ("x", 125)));
          },
          base + "-tag.flac",
          0,
          "1.50 s of mono audio",
          { 57, 64 } },
    };

    for (const auto& c : cases)
    {
        // Cases with a sox command make their own input first.
        if (! c.make.isEmpty())
        {
            ASSERT_TRUE (convert (c.make)) << c.name;
        }
        if (c.damage)
            c.damage (juce::File (c.input));
        const auto out = dir.getFile().getChildFile ("read.mid");
        // Deleted first, so that a refused file cannot pass on the output of an earlier case.
        out.deleteFile();
        const auto run = runTool ({ c.input, "-o", out.getFullPathName() });
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
        if (c.exitCode == 0)
        {
            EXPECT_EQ (notesIn (out), c.notes) << c.name;
        }
        else
        {
            EXPECT_FALSE (out.exists()) << c.name;
        }
    }
}

// Every MPEG version lame writes, and MP3s as they are found: with data of
// another kind after them, a damaged stretch inside, damaged first bytes.
// The note of a tone may start a semitone or two sharp at low rates (the
// analysis' own matter, not the decoder's), so notes are checked within two:
// a stream decoded at the wrong rate would be off by far more.
TEST_F (RenderTool, ReadsEveryKindOfMp3AndDamagedOnes)
{
    // 1.0 s of 330 Hz, nearest E4 (note 64), then 0.3 s of silence.
    const auto wav = writeWav ("tone.wav", { SignalBuilder (44100.0).tone (330.0, 1.0).silence (0.3).samples });
    const auto base = dir.getFile().getChildFile ("tone").getFullPathName();
    struct Case
    {
        const char* name;
        const char* resample;   // kHz, for lame
        int rate;
        std::function<void (juce::MemoryBlock&)> damage;
        const char* says;
    };
    // Gives a damage step that sets `count` bytes from `from` to `value`, stopping at the end of
    // the file.
    const auto setBytes = [] (size_t from, size_t count, unsigned char value)
    {
        return [=] (juce::MemoryBlock& bytes)
        {
            for (size_t i = from; i < from + count && i < bytes.getSize(); ++i)
                static_cast<unsigned char*> (bytes.getData())[i] = value;
        };
    };
    // lame's --resample rate picks the MPEG version: 44.1 kHz is MPEG-1, 16 to 24 kHz MPEG-2, 8
    // and 12 kHz MPEG-2.5. The last three rows damage a 44.1 kHz file.
    const std::vector<Case> cases {
        { "MPEG-1 44.1 kHz", "44.1", 44100, {}, "" },
        { "MPEG-2 24 kHz", "24", 24000, {}, "" },
        { "MPEG-2 22.05 kHz", "22.05", 22050, {}, "" },
        { "MPEG-2 16 kHz", "16", 16000, {}, "" },
        { "MPEG-2.5 12 kHz", "12", 12000, {}, "" },
        { "MPEG-2.5 8 kHz", "8", 8000, {}, "" },
        { "garbage after it", "44.1", 44100,
          [] (juce::MemoryBlock& bytes)
          { bytes.append (juce::String::repeatedString ("garbage ", 125).toRawUTF8(), 1000); },
          "warning: ignored" },
        { "a zeroed block inside", "44.1", 44100, setBytes (6000, 4096, 0), "" },
        { "damaged first bytes", "44.1", 44100, setBytes (0, 200, 0), "warning: ignored" },
    };
    for (const auto& c : cases)
    {
        const auto mp3 = juce::File (base + "-" + juce::String (c.name).replace (" ", "-") + ".mp3");
        ASSERT_TRUE (
            convert ({ "lame", "--quiet", "--resample", c.resample, wav.getFullPathName(), mp3.getFullPathName() }))
            << c.name;
        if (c.damage)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (mp3.loadFileAsData (bytes));
            c.damage (bytes);
            ASSERT_TRUE (mp3.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        const auto out = dir.getFile().getChildFile ("mp3.mid");
        const auto run = runTool ({ mp3.getFullPathName(), "-o", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.output;
        // The decoded rate is reported, so a stream taken at the wrong rate fails here before its
        // notes are checked.
        EXPECT_TRUE (run.output.contains ("mono audio at " + juce::String (c.rate) + " Hz"))
            << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.name << ": " << run.output;
        const auto notes = notesIn (out);
        ASSERT_FALSE (notes.empty()) << c.name;
        for (const int note : notes)
            EXPECT_NEAR (note, 64, 2) << c.name;
    }

    // A stream behind more bytes of another kind than it has itself: read
    // when the name says MP3, refused when it does not (an unknown file must
    // be mostly frames, as bytes of other files pass for a few now and then).
    const auto mp3 = juce::File (base + "-wrapped-source.mp3");
    ASSERT_TRUE (convert ({ "lame", "--quiet", wav.getFullPathName(), mp3.getFullPathName() }));
    juce::MemoryBlock stream, wrapped;
    ASSERT_TRUE (mp3.loadFileAsData (stream));
    // "not audio " is 10 bytes, repeated size / 5 times: twice as many bytes as the MP3 stream
    // itself.
    const auto filler = juce::String::repeatedString ("not audio ", (int) stream.getSize() / 5);
    wrapped.append (filler.toRawUTF8(), filler.getNumBytesAsUTF8());
    wrapped.append (stream.getData(), stream.getSize());
    for (const auto* name : { "wrapped.mp3", "wrapped.bin" })
    {
        const auto file = dir.getFile().getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (wrapped.getData(), wrapped.getSize()));
        const auto run =
            runTool ({ file.getFullPathName(), "-o", dir.getFile().getChildFile ("wrapped.mid").getFullPathName() });
        // The same bytes are read only when the name ends in .mp3.
        if (file.hasFileExtension ("mp3"))
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("bytes of non-audio data at the start")) << run.output;
        }
        else
        {
            EXPECT_EQ (run.exitCode, 2) << run.output;
            EXPECT_TRUE (run.output.contains ("not an audio file this tool reads")) << run.output;
        }
    }
}

// Names at the length limit, names that are not UTF-8, an input after --.
TEST_F (RenderTool, NamesAtTheEdges)
{
    const auto input = phrase();
    // 255 bytes: as long as a name can be (its temporary must be shorter).
    const auto longName = dir.getFile().getChildFile (juce::String::repeatedString ("n", 251) + ".mid");
    auto run = runTool ({ input.getFullPathName(), "-o", longName.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (notesIn (longName), (std::vector<int> { 57, 64 }));

    const auto longInput = dir.getFile().getChildFile (juce::String::repeatedString ("i", 251) + ".wav");
    ASSERT_TRUE (input.copyFileTo (longInput));
    const auto folder = dir.getFile().getChildFile ("long");
    // Two inputs into a folder: the output is named after the long input, 251 characters plus
    // ".mid" is again 255 bytes.
    run = runTool ({ longInput.getFullPathName(), input.getFullPathName(), "-o", folder.getFullPathName() + "/" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (notesIn (folder.getChildFile (longInput.getFileNameWithoutExtension() + ".mid")),
               (std::vector<int> { 57, 64 }));

    // An input that looks like an option, after --.
    const auto dashed = dir.getFile().getChildFile ("-take.wav");
    ASSERT_TRUE (input.copyFileTo (dashed));
    const auto dashedOut = dir.getFile().getChildFile ("dashed.mid");
    // "--" ends the options, so "-take.wav" after it is read as an input.
    run = runTool ({ "-o", dashedOut.getFullPathName(), "--", dashed.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (notesIn (dashedOut), (std::vector<int> { 57, 64 }));

    // A name that is not UTF-8 is refused by name, and nothing is written.
    const auto badFolder = dir.getFile().getChildFile ("bad");
    juce::ChildProcess shell;
    // In the sh -c script, $0 is the converter, $1 the phrase and $2 the test folder; printf makes
    // a name holding the bytes 0xff and 0xfe, the phrase is copied there and the converter is run
    // on it with the folder out/ as output.
    ASSERT_TRUE (
        shell.start (juce::StringArray { "sh", "-c",
                                         "cp \"$1\" \"$2/$(printf 'bad\\377\\376.wav')\" && "
                                         "exec \"$0\" \"$2/$(printf 'bad\\377\\376.wav')\" -o \"$2/out/\"",
                                         KELVO_RENDER_TOOL, input.getFullPathName(), dir.getFile().getFullPathName() },
                     juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto said = shell.readAllProcessOutput();
    ASSERT_TRUE (shell.waitForProcessToFinish (60000));
    // getExitCode returns an unsigned value, hence 2u.
    EXPECT_EQ (shell.getExitCode(), 2u) << said;
    // The bytes that are not UTF-8 are shown as \xff and \xfe in the message.
    EXPECT_TRUE (said.contains ("bad\\xff\\xfe.wav' is not valid UTF-8")) << said;
    EXPECT_FALSE (dir.getFile().getChildFile ("out").exists());
}

// The MIDI, the picture and the note list land together or not at all.
TEST_F (RenderTool, OutputsLandTogetherOrNotAtAll)
{
    const auto input = phrase();
    const auto midi = dir.getFile().getChildFile ("all.mid");
    const auto csv = dir.getFile().getChildFile ("all.csv");
    // /dev/full takes no bytes, so the PNG cannot be written and neither the MIDI nor the CSV may
    // appear.
    auto run = runTool ({ input.getFullPathName(), "-o", midi.getFullPathName(), "--csv", csv.getFullPathName(),
                          "--png", "/dev/full" });
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_TRUE (run.output.contains ("cannot write '/dev/full'")) << run.output;
    EXPECT_FALSE (midi.exists());
    EXPECT_FALSE (csv.exists());
    // No ".kelvo-*" temporary may be left in the folder after the failure.
    EXPECT_EQ (dir.getFile().findChildFiles (juce::File::findFiles, false, ".kelvo-*").size(), 0)
        << "a temporary left behind";

    // An existing MIDI file is kept as it was.
    ASSERT_TRUE (midi.replaceWithText ("the user's earlier file"));
    // The PNG cannot be written into a folder that does not exist; the MIDI already at that path
    // must keep its earlier contents.
    run = runTool ({ input.getFullPathName(), "-o", midi.getFullPathName(), "--png",
                     dir.getFile().getChildFile ("no/such/folder.png").getFullPathName() });
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_EQ (midi.loadFileAsString(), "the user's earlier file");
}
}
