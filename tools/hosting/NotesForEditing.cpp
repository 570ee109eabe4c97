/*
 * Turns the plug-in's live MIDI into an editable note list by walking each event in time order and
 * tracking the note the plug-in holds. Pitch-wheel messages can split a held note into a new
 * semitone, and CC 3 levels can end a note early or restart it. NoteWriter holds the one note
 * under construction. It writes a note-on/note-off pair only when finish() finds the note long and
 * loud enough, shifting both times earlier by the analysis delay. notesForEditing keeps the state
 * around it: the plug-in's sounding note, a note released by level but still held, and a candidate
 * semitone from bends. CC 1 and CC 3 may be copied through with the same shift, and the result is
 * sorted and paired at the end.
 */
#include "NotesForEditing.h"

#include "dsp/AnalysisRate.h"
#include "dsp/Decimator.h"

#include <algorithm>
#include <cmath>

using namespace kelvo;

namespace kelvo::render
{
double analysisDelaySeconds (double sampleRate)
{
    // Converts 256 analysis samples into seconds at the analysis rate chosen for this sample rate.
    // For example, an analysis rate of 16000 Hz would give 0.016 s.
    return 256.0 / (double) chooseAnalysisSetup (sampleRate).analysisRate;
}

namespace
{
    // Builds the output note by note as the live stream is walked.
    class NoteWriter
    {
    public:
        // shift is subtracted from every time written. shortest is the least length that finish()
        // keeps.
        NoteWriter (juce::MidiMessageSequence& out, double shift, double shortest)
            : output (out),
              delay (shift),
              shortestNote (shortest)
        {}

        // A note number of -1 means no note is open.
        bool sounding() const { return note >= 0; }
        int current() const { return note; }
        int peak() const { return loudest; }

        // Overwrites any open note without writing it. Each caller either calls finish() just
        // before, or calls start() only when nothing is sounding, so no note is lost.
        void start (int number, int channelOfNote, juce::uint8 velocityOfNote, double time, int levelNow)
        {
            note = number;
            channel = channelOfNote;
            velocity = velocityOfNote;
            onset = time;
            loudest = levelNow;
        }

        // Keeps the running peak that finish() checks for audibility and that the release test
        // compares against.
        void level (int value) { loudest = std::max (loudest, value); }

        // Drops a note that is too short or never rose above inaudibleLevel. For example, with
        // shortest at 0.05, a note from 1.00 s to 1.04 s is not written. The note is cleared
        // either way, so a second call writes nothing.
        void finish (double time)
        {
            if (note >= 0 && time - onset >= shortestNote && loudest > inaudibleLevel)
            {
                output.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), earlier (onset));
                output.addEvent (juce::MidiMessage::noteOff (channel, note), earlier (time));
            }
            note = -1;
        }

        // Clamps at zero so the first delay's worth of events gets no negative time. For example,
        // with a delay of 0.016, a time of 0.010 becomes 0.
        double earlier (double time) const { return std::max (0.0, time - delay); }

    private:
        juce::MidiMessageSequence& output;
        double delay;
        double shortestNote;
        int note = -1, channel = 1, loudest = 0;
        juce::uint8 velocity = 127;
        double onset = 0.0;
    };
}

juce::MidiMessageSequence notesForEditing (const Result& live, const NotesSettings& settings)
{
    juce::MidiMessageSequence output;
    // A held pitch lasts at least as long as it takes to start a new note.
    const double chunkSeconds = Decimator::maxChunk / (double) chooseAnalysisSetup (live.sampleRate).analysisRate;
    // The factor 0.999 lets a note exactly chunksThatMakeANewNote chunks long pass despite
    // rounding. With 10 ms chunks, 3 chunks give 0.02997 s, which is below 0.05, so
    // shortestNoteSeconds applies.
    const double shortest = std::max (chunksThatMakeANewNote * chunkSeconds * 0.999, shortestNoteSeconds);
    NoteWriter writer (output, analysisDelaySeconds (live.sampleRate), shortest);

    int pluginNote = -1, pluginChannel = 1;   // the note the plug-in has sounding
    juce::uint8 pluginVelocity = 127;
    int releasedNote = -1, quietest = 0;   // a note let go while the plug-in still holds it
    int candidate = -1, candidateChunks = 0, lastLevel = 0;
    double candidateTime = 0.0;

    for (const auto* event : live.midi)
    {
        const auto& m = event->message;
        const double t = m.getTimeStamp();

        if (m.isNoteOn())
        {
            // A new note starts with a peak of 0, so later CC 3 levels must lift it above
            // inaudibleLevel or finish() drops it.
            writer.finish (t);
            pluginNote = m.getNoteNumber();
            pluginChannel = m.getChannel();
            pluginVelocity = m.getVelocity();
            writer.start (pluginNote, pluginChannel, pluginVelocity, t, 0);
            candidate = -1;
            releasedNote = -1;
        }
        else if (m.isNoteOff())
        {
            // Note-offs for any other number are ignored. Clearing releasedNote here stops a
            // re-attack after the plug-in has let go.
            if (m.getNoteNumber() == pluginNote)
            {
                writer.finish (t);
                pluginNote = -1;
                releasedNote = -1;
            }
        }
        else if (m.isPitchWheel() && pluginNote >= 0)
        {
            // Bends that round to the note being written, or to the one just released by level,
            // are not a new pitch.
            const int held = writer.sounding() ? writer.current() : releasedNote;
            // The wheel centres on 8192. For example, a value of 12288 with a bendRange of 24 is
            // +12 semitones, so a plug-in note of 60 gives a pitch of 72.
            const double pitch = pluginNote + (m.getPitchWheelValue() - 8192) / 8192.0 * settings.bendRange;
            const int nearest = (int) std::lround (pitch);
            // Rounding back to the held note, or leaving 0..127, cancels the candidate. The same
            // semitone again adds a chunk, and a different one starts counting from 1 at t.
            if (nearest == held || nearest < 0 || nearest > 127)
                candidate = -1;
            else if (nearest == candidate)
                ++candidateChunks;
            else
                candidate = nearest, candidateChunks = 1, candidateTime = t;

            // The new note starts at the first of the chunks in a row, and takes the last CC 3
            // level as its starting peak.
            if (candidate >= 0 && candidateChunks >= chunksThatMakeANewNote)
            {
                writer.finish (candidateTime);
                writer.start (candidate, pluginChannel, pluginVelocity, candidateTime, lastLevel);
                candidate = -1;
                releasedNote = -1;
            }
        }
        else if (m.isController() && (m.getControllerNumber() == 3 || m.getControllerNumber() == 1))
        {
            if (m.getControllerNumber() == 3)
            {
                lastLevel = m.getControllerValue();
                // A level below half the peak ends the note. For example, with a peak of 40, a
                // level of 19 ends it. The note is remembered so that a re-attack can restart it.
                if (writer.sounding() && writer.peak() > inaudibleLevel && lastLevel < writer.peak() * releaseRatio)
                {
                    releasedNote = writer.current();
                    quietest = lastLevel;
                    writer.finish (t);
                }
                else if (writer.sounding())
                {
                    writer.level (lastLevel);
                }
                else if (releasedNote >= 0 && pluginNote >= 0)
                {
                    // quietest is the lowest level since the release. For example, with quietest
                    // at 5, a level of 11 exceeds 10 and restarts the note. The max with 1 keeps
                    // the threshold above zero after the level reaches 0.
                    quietest = std::min (quietest, lastLevel);
                    if (lastLevel > inaudibleLevel && lastLevel > std::max (quietest, 1) * reattackRatio)
                    {
                        writer.start (releasedNote, pluginChannel, pluginVelocity, t, lastLevel);
                        releasedNote = -1;
                    }
                }
            }
            if (settings.keepControllers)
            {
                // addEvent's second argument is added to the message's own
                // time, so the message is moved first.
                auto moved = m;
                // Uses the same shift as the notes, so controllers stay aligned with them.
                moved.setTimeStamp (writer.earlier (t));
                output.addEvent (moved);
            }
        }
    }
    // Closes a note still open when the stream ends.
    writer.finish (live.duration);

    // Note pairs are added only when a note finishes, after later controllers, so the events must
    // be sorted. The pairing then links each note-on to its note-off.
    output.sort();
    output.updateMatchedPairs();
    return output;
}
}
