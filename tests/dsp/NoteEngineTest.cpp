// The note rules on the engine itself: a 44.1 kHz signal picked down to the
// 11025 Hz analysis rate as the processor does, one 128-sample chunk per
// 512 host samples.
#include "dsp/NoteEngine.h"
#include "CaseName.h"
#include "CpuLevels.h"
#include "SignalBuilder.h"
#include "dsp/AnalysisRate.h"
#include "dsp/Decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
// Host sample rate that the analysis setup is chosen for; every render-based test builds its
// SignalBuilder signal at this rate.
constexpr double rate = 44100.0;
// Host samples handed to the decimator per call; render expects each such block to yield exactly
// one analysis chunk.
constexpr int block = 512;

using Chunk = std::vector<juce::MidiMessage>;

// Keeps everything the engine sends, in order: MIDI messages in one vector and published levels in
// another, so tests can check each stream separately.
class CollectingSink final : public kelvo::NoteSink
{
public:
    void addMessage (const juce::MidiMessage& message) override { messages.push_back (message); }
    void publishLevel (float level) override { levels.push_back (level); }

    std::vector<juce::MidiMessage> messages;
    std::vector<float> levels;
};

// Runs a whole signal through a fresh decimator and engine, one 512-sample block at a time, and
// returns one message list per block. A trailing remainder shorter than a block is never
// processed: 0.2 s of silence is 8820 samples, which gives 17 blocks and leaves 116 samples
// unused. Published levels are dropped here.
std::vector<Chunk> render (const std::vector<float>& signal, const kelvo::NoteSettings& settings = {})
{
    const auto setup = kelvo::chooseAnalysisSetup (rate);
    kelvo::Decimator decimator;
    decimator.setStep (setup.step);
    kelvo::NoteEngine engine;
    engine.prepare (setup.analysisRate);

    std::vector<Chunk> chunks;
    for (size_t start = 0; start + block <= signal.size(); start += block)
    {
        // A fresh sink per block keeps each chunk's messages apart, so a test can check what one
        // particular chunk sent.
        CollectingSink sink;
        int handed = 0;
        decimator.process (signal.data() + start, nullptr, block,
                           [&] (float* samples, int length)
                           {
                               engine.processChunk (samples, length, settings, sink);
                               ++handed;
                           });
        // A block that gave zero or two chunks would shift every chunk index that the tests below
        // rely on.
        EXPECT_EQ (handed, 1);
        chunks.push_back (sink.messages);
    }
    return chunks;
}

// Note-ons from all chunks in sending order, so index 0 is the first note started.
std::vector<juce::MidiMessage> noteOns (const std::vector<Chunk>& chunks)
{
    std::vector<juce::MidiMessage> result;
    for (const auto& chunk : chunks)
        for (const auto& m : chunk)
            if (m.isNoteOn())
                result.push_back (m);
    return result;
}

// The last pitch-wheel position sent, or -1.
int lastWheel (const std::vector<Chunk>& chunks)
{
    // Stays -1 when no pitch-wheel message was sent at all.
    int wheel = -1;
    for (const auto& chunk : chunks)
        for (const auto& m : chunk)
            if (m.isPitchWheel())
                wheel = m.getPitchWheelValue();
    return wheel;
}

// Used in failure messages and, in the kernel-variant test, as the per-chunk text that runs are
// compared on.
std::string describe (const Chunk& chunk)
{
    std::string text;
    for (const auto& m : chunk)
        text += m.getDescription().toStdString() + "; ";
    return text;
}

// True only when the message is a controller and both its number and its value match.
bool isController (const juce::MidiMessage& m, int number, int value)
{
    return m.isController() && m.getControllerNumber() == number && m.getControllerValue() == value;
}

TEST (NoteEngine, SilenceFromConstruction)
{
    // Runs the same check with CC 1 off and on, since modulation adds one message to each early
    // chunk.
    for (const bool modulation : { false, true })
    {
        kelvo::NoteSettings settings;
        settings.modulation = modulation;
        const auto chunks = render (SignalBuilder (rate).silence (0.2).samples, settings);
        ASSERT_GE (chunks.size(), 8u);
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            const auto& c = chunks[i];
            // From the fifth chunk on, continued silence must send nothing.
            if (i >= 4)
            {
                EXPECT_TRUE (c.empty()) << i << ": " << describe (c);
                continue;
            }
            // Each of the first four chunks sends CC 3 at 0, then CC 1 at 67 when modulation is
            // on, and ends with a note-off for note 60 on channel 1, even though no note was ever
            // started.
            ASSERT_EQ (c.size(), modulation ? 3u : 2u) << describe (c);
            EXPECT_TRUE (isController (c[0], 3, 0));
            if (modulation)
            {
                EXPECT_TRUE (isController (c[1], 1, 67));   // trunc (127 * 0.53)
            }
            EXPECT_TRUE (c.back().isNoteOff());
            EXPECT_EQ (c.back().getNoteNumber(), 60);
            EXPECT_EQ (c.back().getChannel(), 1);
        }
    }
}

TEST (NoteEngine, SteadyToneStartsOneNoteAndBendsNearCentre)
{
    // One second at 44.1 kHz gives 86 chunks; exactly one note-on, note 69 at velocity 127, must
    // appear among them.
    const auto chunks = render (SignalBuilder (rate).tone (440.0, 1.0).samples);
    const auto ons = noteOns (chunks);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].getNoteNumber(), 69);
    EXPECT_EQ (ons[0].getVelocity(), 127);

    bool started = false;
    for (const auto& c : chunks)
    {
        if (! started)
        {
            // The onset chunk is recognised as the first one whose second message is a note-on.
            if (c.size() >= 2 && c[1].isNoteOn())
            {
                started = true;
                // pitched, no note sounding: note-off of the previous number, note-on, wheel, CC 3
                ASSERT_EQ (c.size(), 4u) << describe (c);
                EXPECT_TRUE (c[0].isNoteOff());
                EXPECT_EQ (c[0].getNoteNumber(), 60);
                EXPECT_TRUE (c[2].isPitchWheel());
                EXPECT_TRUE (c[3].isController() && c[3].getControllerNumber() == 3);
            }
            continue;
        }
        // pitched, note sounding: wheel then CC 3, nothing else
        ASSERT_EQ (c.size(), 2u) << describe (c);
        ASSERT_TRUE (c[0].isPitchWheel());
        // A steady tone lies on its note, so the wheel stays within 20 of its centre value 8192.
        EXPECT_NEAR (c[0].getPitchWheelValue(), 8192, 20);
        EXPECT_TRUE (c[1].isController() && c[1].getControllerNumber() == 3);
        EXPECT_NEAR (c[1].getControllerValue(), 63, 2);   // level about 0.5
    }
    EXPECT_TRUE (started);
}

// Input frequency, octave shift applied through the settings, and the expected note number.
struct NoteCase
{
    double frequency;
    int octave;
    int note;
};
class NoteNumberTest : public ::testing::TestWithParam<NoteCase>
{};

TEST_P (NoteNumberTest, OctaveShiftAndClamping)
{
    const auto c = GetParam();
    kelvo::NoteSettings settings;
    settings.octave = c.octave;
    const auto ons = noteOns (render (SignalBuilder (rate).tone (c.frequency, 0.5).samples, settings));
    ASSERT_FALSE (ons.empty());
    EXPECT_EQ (ons[0].getNoteNumber(), c.note);
}

// Expected notes move by 12 per octave of shift: 440 Hz is 69, one octave down 57, two up 93. 100
// Hz lies near 43 on the MIDI scale, so four octaves down goes below 0 and is clamped to 0; 2000
// Hz plus four octaves goes past 127 and is clamped there.
INSTANTIATE_TEST_SUITE_P (Table, NoteNumberTest,
                          ::testing::Values (NoteCase { 440.0, 0, 69 }, NoteCase { 440.0, -1, 57 },
                                             NoteCase { 440.0, 2, 93 }, NoteCase { 220.0, 0, 57 },
                                             NoteCase { 1046.5, 0, 84 },
                                             NoteCase { 100.0, -4, 0 },      // note value below 0
                                             NoteCase { 2000.0, 4, 127 }),   // note value above 127
                          [] (const auto& row)
                          { return caseName (row.param.frequency, "Hz_octave", row.param.octave); });

struct BendCase
{
    double base;
    double semitones;
    bool rangeTwelve;
    int wheel;
    int tolerance;
};
class BendTest : public ::testing::TestWithParam<BendCase>
{};

// A glide while the note sounds keeps the note and moves the wheel.
TEST_P (BendTest, GlideMovesTheWheelNotTheNote)
{
    const auto c = GetParam();
    // The glide target is the base frequency times 2 to the power semitones / 12.
    const double target = c.base * std::pow (2.0, c.semitones / 12.0);
    kelvo::NoteSettings settings;
    settings.bendRangeTwelve = c.rangeTwelve;
    // Three 0.3 s parts: the base tone, a glide to the target, then the target held, so the wheel
    // has settled by the last chunk.
    const auto chunks = render (
        SignalBuilder (rate).tone (c.base, 0.3).glide (c.base, target, 0.3).tone (target, 0.3).samples, settings);
    const auto ons = noteOns (chunks);
    ASSERT_EQ (ons.size(), 1u);
    // Only two base frequencies appear in the table: 440 Hz is note 69 and 220 Hz is note 57.
    EXPECT_EQ (ons[0].getNoteNumber(), c.base == 440.0 ? 69 : 57);
    EXPECT_NEAR (lastWheel (chunks), c.wheel, c.tolerance);
}

// Expected wheel is 8192 + 8191 × bend / range in integer arithmetic: 3 of 24 gives 8192 + 1023 =
// 9215, and 3 of 12 gives 10239. With range 12, a bend of 13.5 lands on the same wheel as 3 of 24,
// and -25 lands at 8192 × 11 / 12 = 7509. With range 24, bends beyond ±24 pin the wheel at 16383
// or 0, checked with no tolerance.
INSTANTIATE_TEST_SUITE_P (
    Ranges, BendTest,
    ::testing::Values (BendCase { 440.0, 3.0, false, 8192 + 8191 * 3 / 24, 15 },
                       BendCase { 440.0, 3.0, true, 8192 + 8191 * 3 / 12, 25 },
                       BendCase { 440.0, 13.5, true, 8192 + 8191 * 3 / 24, 25 },   // folded to 1.5 of 12
                       BendCase { 440.0, -25.0, true, 8192 * 11 / 12, 25 },        // folded to -1 of 12
                       BendCase { 220.0, 30.0, false, 16383, 0 },                  // beyond 24: full deflection
                       BendCase { 440.0, -30.0, false, 0, 0 }),
    [] (const auto& row) {
        return caseName (row.param.base, "Hz_by", row.param.semitones, row.param.rangeTwelve ? "_range12" : "_range24");
    });

TEST (NoteEngine, ShortGapRestartsWithVelocity127LongGapWith126)
{
    // The std::map visits the 0.1 s gap first; in both runs the second tone is 392 Hz, note 67.
    for (const auto& [gap, velocity] : std::map<double, int> { { 0.1, 127 }, { 1.5, 126 } })
    {
        const auto chunks = render (SignalBuilder (rate).tone (440.0, 0.4).silence (gap).tone (392.0, 0.4).samples);
        const auto ons = noteOns (chunks);
        ASSERT_EQ (ons.size(), 2u) << gap;
        EXPECT_EQ (ons[0].getVelocity(), 127);
        EXPECT_EQ (ons[1].getNoteNumber(), 67);
        EXPECT_EQ (ons[1].getVelocity(), velocity) << "gap " << gap;

        // The first note is ended by a note-off in each of the first four
        // pitchless chunks, plus the one that precedes the second note-on.
        int offs69 = 0;
        // Counts note-offs for note 69 across the whole run, including ones sent after the note
        // has already been ended.
        for (const auto& c : chunks)
            for (const auto& m : c)
                offs69 += m.isNoteOff() && m.getNoteNumber() == 69;
        EXPECT_EQ (offs69, 5) << gap;
    }
}

// Chunks after a drop from 0.8 to 0.2 until CC 3 follows it.
int chunksUntilLevelFollows (bool snappy)
{
    kelvo::NoteSettings settings;
    settings.snappy = snappy;
    const auto chunks = render (SignalBuilder (rate).tone (220.0, 0.5, 0.8f).tone (220.0, 0.3, 0.2f).samples, settings);
    // Index of the first chunk at the lower level: 22050 / 512 is 43 by integer division, and
    // chunk 43 covers samples 22016 to 22527, so it straddles the drop.
    const size_t drop = (size_t) (0.5 * rate) / block;
    for (size_t i = drop; i < chunks.size(); ++i)
        for (const auto& m : chunks[i])
            if (m.isController() && m.getControllerNumber() == 3 && m.getControllerValue() < 40)
                return (int) (i - drop);
    // 1000 stands for CC 3 never going below 40 within the rendered chunks.
    return 1000;
}

TEST (NoteEngine, SnappyModeFollowsTheShortWindow)
{
    // With snappy on, CC 3 must follow within two chunks; with it off, it must take at least
    // three.
    EXPECT_LE (chunksUntilLevelFollows (true), 2);
    EXPECT_GE (chunksUntilLevelFollows (false), 3);
}

struct ModulationCase
{
    float amplitude;
    float preGain;
    int cc1;
    int tolerance;
};
class ModulationTest : public ::testing::TestWithParam<ModulationCase>
{};

TEST_P (ModulationTest, ControllerOneFollowsTheLevel)
{
    const auto c = GetParam();
    kelvo::NoteSettings settings;
    settings.modulation = true;
    settings.inputGain = c.preGain;
    const auto chunks = render (SignalBuilder (rate).tone (220.0, 0.6, c.amplitude).samples, settings);
    int cc1 = -1;
    // Only the final chunk is read, by which time the level has settled; if it held several CC 1
    // messages, the last would win.
    for (const auto& m : chunks.back())
        if (m.isController() && m.getControllerNumber() == 1)
            cc1 = m.getControllerValue();
    EXPECT_NEAR (cc1, c.cc1, c.tolerance);
    // CC 1 must be the very last message of the chunk, after the wheel and CC 3.
    EXPECT_TRUE (chunks.back().back().isController() && chunks.back().back().getControllerNumber() == 1)
        << "CC 1 comes last: " << describe (chunks.back());
}

// The first row's 67 is the same value silence sends; in the last row amplitude 0.6 times pre-gain
// 2 is expected to reach the ceiling 127.
INSTANTIATE_TEST_SUITE_P (Levels, ModulationTest,
                          ::testing::Values (ModulationCase { 0.5f, 1, 67,
                                                              0 },   // below the 0.6 threshold: the minimum
                                             ModulationCase { 0.8f, 1, 92, 1 },     // trunc (127 * 0.73)
                                             ModulationCase { 0.6f, 2, 127, 0 }),   // level 1.2
                          [] (const auto& row)
                          { return caseName ("amplitude", row.param.amplitude, "_gain", row.param.preGain); });

TEST (NoteEngine, LoudInputLimitsControllerThreeAt127)
{
    kelvo::NoteSettings settings;
    settings.inputGain = 2.0f;
    // Amplitude 1.0 with pre-gain 2.0 drives the level past what a 7-bit controller holds, and CC
    // 3 must stop at 127.
    const auto chunks = render (SignalBuilder (rate).tone (220.0, 0.5, 1.0f).samples, settings);
    int cc3 = -1;
    for (const auto& m : chunks.back())
        if (m.isController() && m.getControllerNumber() == 3)
            cc3 = m.getControllerValue();
    EXPECT_EQ (cc3, 127);
}

TEST (NoteEngine, EveryMessageOnTheChosenChannel)
{
    kelvo::NoteSettings settings;
    // Modulation is on so that CC 1 messages are checked for the channel as well.
    settings.channel = 11;
    settings.modulation = true;
    const auto chunks = render (SignalBuilder (rate).silence (0.1).tone (330.0, 0.3).silence (0.2).samples, settings);
    int count = 0;
    for (const auto& c : chunks)
        for (const auto& m : c)
        {
            EXPECT_EQ (m.getChannel(), 11);
            ++count;
        }
    // More than 20 messages ensures the tone produced wheel and controller traffic, not only the
    // messages silence sends.
    EXPECT_GT (count, 20);
}

// A noisy tone defeats YIN's strict threshold; MPM's estimate is taken only
// while it stays below 1.8 times the last accepted pitch (220 Hz at first).
TEST (NoteEngine, MpmFallbackWithinItsBound)
{
    // 300 Hz is below the bound 1.8 × 220 = 396 Hz, so the estimate is accepted; 300 Hz is close
    // to note 62.
    const auto accepted = noteOns (render (SignalBuilder (rate).noisyTone (300.0, 0.6, 0.5f, 0.3f, 11).samples));
    ASSERT_FALSE (accepted.empty());
    EXPECT_NEAR (accepted[0].getNoteNumber(), 62, 1);   // MPM reads a little sharp

    // 440 Hz is above 396 Hz, so every estimate is refused and no note ever starts.
    const auto rejected = noteOns (render (SignalBuilder (rate).noisyTone (440.0, 0.6, 0.5f, 0.3f, 11).samples));
    EXPECT_TRUE (rejected.empty());
}

class BadInputTest : public ::testing::TestWithParam<int>
{};

// Whatever arrives, every message is well formed and no note is left sounding.
TEST_P (BadInputTest, WellFormedMidiAndNoHangingNote)
{
    SignalBuilder signal (rate);
    // Each parameter picks one hostile input: NaN, infinity, denormals, a full-scale square, a DC
    // offset, a hard-clipped loud tone, or the largest float followed by a tone.
    switch (GetParam())
    {
        case 0: signal.constant (std::nanf (""), 0.3); break;
        case 1: signal.constant (std::numeric_limits<float>::infinity(), 0.3); break;
        case 2: signal.constant (std::numeric_limits<float>::denorm_min(), 0.3); break;
        case 3: signal.square (220.0, 0.5); break;
        case 4: signal.constant (0.9f, 0.5); break;
        case 5:
            signal.tone (330.0, 0.5, 3.0f);
            for (auto& s : signal.samples)
                s = juce::jlimit (-1.0f, 1.0f, s);   // hard clipping
            break;
        case 6: signal.constant (std::numeric_limits<float>::max(), 0.3).tone (440.0, 0.3); break;
        default: break;
    }
    // Half a second of silence after every input gives the engine pitchless chunks in which to end
    // any note it started.
    signal.silence (0.5);

    // Last known state per note number: 1 after a note-on, 0 after a note-off.
    std::map<int, int> sounding;
    kelvo::NoteSettings settings;
    settings.modulation = true;
    for (const auto& c : render (signal.samples, settings))
        for (const auto& m : c)
        {
            // Byte 0 is the status byte; every data byte after it must be below 0x80.
            for (int i = 1; i < m.getRawDataSize(); ++i)
                ASSERT_LT (m.getRawData()[i], 0x80) << m.getDescription();
            if (m.isNoteOn())
                sounding[m.getNoteNumber()] = 1;
            else if (m.isNoteOff())
                sounding[m.getNoteNumber()] = 0;
        }
    for (const auto& [note, on] : sounding)
        EXPECT_EQ (on, 0) << "note " << note << " left sounding";
}

// Looked up by the test parameter, so the order must match the switch cases 0 to 6.
const char* const badInputNames[] = { "NaN",      "Infinity", "Denormal",    "FullScaleSquare",
                                      "DcOffset", "Clipped",  "HugeThenTone" };

INSTANTIATE_TEST_SUITE_P (Inputs, BadInputTest, ::testing::Range (0, 7),
                          [] (const auto& row) { return std::string (badInputNames[row.param]); });

// One chunk through the engine with default settings: what it sent and published.
CollectingSink runChunk (kelvo::NoteEngine& engine, std::vector<float> chunk)
{
    // Uses default settings and no decimator; the samples reach the engine as given.
    CollectingSink sink;
    engine.processChunk (chunk.data(), (int) chunk.size(), {}, sink);
    return sink;
}

// A signal's whole chunks of 128 samples.
std::vector<std::vector<float>> chunksOf (const std::vector<float>& signal)
{
    std::vector<std::vector<float>> chunks;
    // Any remainder shorter than 128 samples is dropped.
    for (size_t start = 0; start + 128 <= signal.size(); start += 128)
        chunks.emplace_back (signal.begin() + (long) start, signal.begin() + (long) start + 128);
    return chunks;
}

// Followers hear a master through the levels it publishes: zero for the
// first four pitchless chunks (with their note-offs), then nothing; every
// pitched chunk publishes its level, the one CC 3 is made from.
TEST (NoteEngine, PublishesTheLevelOfEveryPitchedChunkAndFourZerosAfter)
{
    kelvo::NoteEngine engine;
    // Prepared directly at 11025 Hz, so the 128-sample chunks below are analysis-rate chunks.
    engine.prepare (11025);

    std::vector<float> published;
    for (int i = 0; i < 10; ++i)
    {
        // Ten silent chunks are run, but only the first four may publish anything.
        const auto levels = runChunk (engine, std::vector<float> (128, 0.0f)).levels;
        published.insert (published.end(), levels.begin(), levels.end());
    }
    // Exactly four zero levels in total, with none from the later six chunks.
    EXPECT_EQ (published, std::vector<float> (4, 0.0f));

    int pitched = 0;
    // 0.5 s at 11025 Hz is 5512 samples, giving 43 chunks; the engine carries its state over from
    // the silent chunks.
    for (const auto& chunk : chunksOf (SignalBuilder (11025.0).tone (330.0, 0.5, 0.4f).samples))
    {
        const auto sink = runChunk (engine, chunk);
        const bool hasWheel =
            std::any_of (sink.messages.begin(), sink.messages.end(), [] (const auto& m) { return m.isPitchWheel(); });
        // A chunk without a pitch-wheel message is treated as pitchless and skipped.
        if (! hasWheel)
            continue;
        ++pitched;
        ASSERT_EQ (sink.levels.size(), 1u);
        // Each pitched chunk publishes exactly one level, and it equals engine.level() exactly.
        EXPECT_EQ (sink.levels[0], engine.level());
    }
    EXPECT_GT (pitched, 30);
    EXPECT_NEAR (engine.level(), 0.4f, 0.03f);
}

// One-sample chunks reach the counters' ceiling quickly; after such a
// silence a note still starts, as one after a long gap (velocity 126).
TEST (NoteEngine, CountersStopAtTheirCeiling)
{
    kelvo::NoteEngine engine;
    engine.prepare (11025);
    // counterCeiling + 100 one-sample silent chunks push the counters past their ceiling with
    // margin.
    for (int i = 0; i < kelvo::NoteEngine::counterCeiling + 100; ++i)
        runChunk (engine, { 0.0f });

    int velocity = 0;
    // 0.3 s at 11025 Hz is 3307 samples, giving 25 chunks; the last note-on's velocity is kept.
    for (const auto& chunk : chunksOf (SignalBuilder (11025.0).tone (440.0, 0.3).samples))
        for (const auto& m : runChunk (engine, chunk).messages)
            if (m.isNoteOn())
                velocity = m.getVelocity();
    // Velocity stays 0 if no note-on was sent, which fails this check.
    EXPECT_EQ (velocity, 126);
}
}

namespace
{
// Every variant of the vector kernels this CPU runs (window extremes, YIN,
// MPM's marking) gives the same messages and the same levels, to the bit.
TEST (NoteEngine, SameMessagesAndLevelsWithEveryKernelVariant)
{
    SignalBuilder signal (rate);
    // Five seconds in all: clean tone, noisy tone, silence, a wide glide and a noisy low tone, so
    // every branch of the engine is exercised.
    signal.tone (220.0, 1.0)
        .noisyTone (330.0, 1.0, 0.2f, 0.6f, 5)
        .silence (0.5)
        .glide (150.0, 700.0, 1.5)
        .noisyTone (110.0, 1.0, 0.0f, 0.4f, 9);

    struct Run
    {
        std::vector<std::string> messages;
        std::vector<float> levels;
    };
    // Each call builds its own decimator and engine, so every run starts from the same state; the
    // whole signal goes through in one decimator call.
    const auto runEngine = [&]
    {
        const auto setup = kelvo::chooseAnalysisSetup (rate);
        kelvo::Decimator decimator;
        decimator.setStep (setup.step);
        kelvo::NoteEngine engine;
        engine.prepare (setup.analysisRate);
        Run run;
        decimator.process (signal.samples.data(), nullptr, (int) signal.samples.size(),
                           [&] (float* samples, int length)
                           {
                               CollectingSink sink;
                               engine.processChunk (samples, length, {}, sink);
                               // Per chunk the run stores the message text and the level after the
                               // chunk, so messages and levels line up by index.
                               run.messages.push_back (describe (sink.messages));
                               run.levels.push_back (engine.level());
                           });
        return run;
    };

    // The reference run is made once, before forEachCpuLevel, and each variant's run is compared
    // against it.
    const auto best = runEngine();
    // 220500 host samples; at one chunk per 512 host samples that would be about 430 chunks.
    ASSERT_GT (best.levels.size(), 400u);
    const auto compareWithTheBestVariants = [&]
    {
        const auto run = runEngine();
        ASSERT_EQ (run.levels.size(), best.levels.size());
        for (size_t i = 0; i < run.levels.size(); ++i)
        {
            ASSERT_EQ (run.messages[i], best.messages[i]) << "chunk " << i;
            // Levels are compared with exact equality, not a tolerance, so any rounding difference
            // between variants fails.
            ASSERT_EQ (run.levels[i], best.levels[i]) << "chunk " << i;
        }
    };
    forEachCpuLevel (compareWithTheBestVariants);
}
}
