/*
 * Lays out and draws a piano-roll picture of a render Result and encodes it as PNG.
 * pianoRollLayoutFor picks the note range from the notes, their bent pitches and, when given, the
 * tracked pitch, and places the note area above a level band. Every drawing step then maps time
 * and pitch through the layout's xOf and yOfNote. drawPianoRoll paints the axes first, then the
 * note bars and the synth's pitch line, and then either the tracked pitch with its dB level or the
 * CC 3 level, so later layers sit on top.
 */
#include "hosting/PianoRoll.h"

#include <algorithm>
#include <cmath>

namespace kelvo::render
{
// The note area's height is split evenly into one row per note, from lowestNote to highestNote
// inclusive.
float PianoRollLayout::rowHeight() const { return (float) notes.getHeight() / (float) (highestNote - lowestNote + 1); }

float PianoRollLayout::xOf (double time) const
{
    // Linear from the area's left edge at time 0 to its right edge at `seconds`; the tiny floor
    // keeps the division finite.
    return (float) notes.getX() + (float) (time / std::max (seconds, 1.0e-9)) * (float) notes.getWidth();
}

float PianoRollLayout::yOfNote (double note) const
{
    // Notes grow upward from the bottom edge, and the 0.5 centres a whole note in its row, so a
    // bent, fractional pitch lands between rows in proportion.
    return (float) notes.getBottom() - ((float) (note - lowestNote) + 0.5f) * rowHeight();
}

namespace
{
    // Calls use (time, pitch, first) for every pitch-wheel message while a
    // note sounds: the pitch the synth plays, the note plus the wheel's bend;
    // first is true for the first such message of a note.
    template <typename Use>
    void forEachPitch (const Result& result, double bendRange, Use&& use)
    {
        // Only one sounding note is followed: a note-on replaces it, and a note-off for any other
        // note leaves it sounding.
        int sounding = -1;
        bool first = true;
        for (const auto* event : result.midi)
        {
            const auto& m = event->message;
            if (m.isNoteOn())
            {
                sounding = m.getNoteNumber();
                first = true;
            }
            else if (m.isNoteOff() && m.getNoteNumber() == sounding)
                sounding = -1;
            else if (m.isPitchWheel() && sounding >= 0)
            {
                // The wheel's centre is 8192; e.g. a value of 12288 with bendRange 12 gives the
                // note plus 4096 / 8192 * 12 = 6 semitones.
                use (m.getTimeStamp(), sounding + (m.getPitchWheelValue() - 8192) / 8192.0 * bendRange, first);
                first = false;
            }
        }
    }
}

namespace
{
    // Calls use (time, note, first) for each pitched frame of the track;
    // first is true where a pitched stretch begins.
    template <typename Use>
    void forEachHeardPitch (const HeardPitch& heard, Use&& use)
    {
        bool first = true;
        for (size_t f = 0; f < heard.frames.size(); ++f)
        {
            const auto& frame = heard.frames[f];
            // An unpitched frame ends a stretch, so the next pitched frame starts a new line.
            if (! frame.pitched())
            {
                first = true;
                continue;
            }
            use ((double) f * heard.frameSeconds, (double) frame.note, first);
            first = false;
        }
    }
}

PianoRollLayout pianoRollLayoutFor (const Result& result, double bendRange, const HeardPitch* heard)
{
    PianoRollLayout layout;
    // Floored at 1 ms so the time axis is never empty.
    layout.seconds = std::max (result.duration, 0.001);
    int low = 60, high = 60;
    if (! result.notes.empty())
    {
        // Middle C when there are no notes; otherwise the range starts inverted so the first note
        // sets both ends, and then widens to the floor and ceiling of every bent pitch.
        low = 127, high = 0;
        for (const auto& n : result.notes)
            low = std::min (low, n.number), high = std::max (high, n.number);
        forEachPitch (result, bendRange,
                      [&] (double, double pitch, bool)
                      {
                          low = std::min (low, (int) std::floor (pitch));
                          high = std::max (high, (int) std::ceil (pitch));
                      });
    }
    if (heard != nullptr)
    {
        // The track where it strays far from every note (a breath read as a
        // low tone) would squeeze the notes into a strip: keep it near them.
        const bool noNotes = result.notes.empty();
        // With notes, tracked pitches count only within an octave of the notes' range; with none,
        // every tracked pitch counts and the range starts inverted again.
        const int nearLow = noNotes ? 0 : low - 12, nearHigh = noNotes ? 127 : high + 12;
        if (noNotes)
            low = 127, high = 0;
        forEachHeardPitch (*heard,
                           [&] (double, double pitch, bool)
                           {
                               if (pitch >= nearLow && pitch <= nearHigh)
                                   low = std::min (low, (int) std::floor (pitch)),
                                   high = std::max (high, (int) std::ceil (pitch));
                           });
        // Still inverted only when there are no notes and no pitched frame: middle C again.
        if (low > high)
            low = high = 60;
    }
    // Room for bends around the notes, and at least an octave.
    low = std::max (0, low - 3);
    // Three semitones of margin on each side, then the top is pushed to at least an octave above
    // the bottom, clamped to 0..127; e.g. notes 60..62 give 57..69.
    high = std::min (127, std::max (high + 3, low + 12));
    layout.lowestNote = low;
    layout.highestNote = high;

    // Fixed pixel margins. With the default 1600 by 900 image, the band spans y 740..850 and the
    // note area spans y 60..720, 1500 pixels wide.
    constexpr int left = 70, right = 30, top = 60, bottom = 50, bandHeight = 110, gap = 20;
    layout.level = { left, layout.height - bottom - bandHeight, layout.width - left - right, bandHeight };
    layout.notes = { left, top, layout.width - left - right, layout.level.getY() - gap - top };
    return layout;
}

namespace
{
    void drawAxes (juce::Graphics& g, const PianoRollLayout& layout, const juce::String& title,
                   const juce::String& levelName)
    {
        g.fillAll (juce::Colour (0xff15171c));
        g.setColour (juce::Colour (0xff1e2128));
        g.fillRect (layout.notes);
        g.fillRect (layout.level);

        g.setFont (juce::FontOptions (15.0f));
        // One grid line per note, at the bottom edge of its row; C rows are brighter, and only C,
        // the lowest and the highest note get a label.
        for (int note = layout.lowestNote; note <= layout.highestNote; ++note)
        {
            const float y = layout.yOfNote (note);
            const bool isC = note % 12 == 0;
            g.setColour (juce::Colour (isC ? 0xff4a505c : 0xff262a33));
            g.drawHorizontalLine ((int) (y + layout.rowHeight() / 2.0f), (float) layout.notes.getX(),
                                  (float) layout.notes.getRight());
            if (isC || note == layout.lowestNote || note == layout.highestNote)
            {
                g.setColour (juce::Colours::lightgrey);
                // Middle C is octave 4 here, so note 60 is labelled C4.
                g.drawText (juce::MidiMessage::getMidiNoteName (note, true, true, 4),
                            juce::Rectangle<float> (0.0f, y - 9.0f, (float) layout.notes.getX() - 8.0f, 18.0f),
                            juce::Justification::centredRight);
            }
        }

        // Tick spacing grows with length so that labels do not crowd; fractional steps show one
        // decimal.
        const double step = layout.seconds > 60.0   ? 10.0
                            : layout.seconds > 12.0 ? 2.0
                            : layout.seconds > 3.0  ? 0.5
                                                    : 0.1;
        // The small tolerance lets the last tick land on the end despite the rounding that
        // repeated additions of step build up.
        for (double t = 0.0; t <= layout.seconds + 1.0e-9; t += step)
        {
            const float x = layout.xOf (t);
            g.setColour (juce::Colour (0xff262a33));
            g.drawVerticalLine ((int) x, (float) layout.notes.getY(), (float) layout.notes.getBottom());
            g.setColour (juce::Colours::lightgrey);
            g.drawText (juce::String (t, step < 1.0 ? 1 : 0) + " s",
                        juce::Rectangle<float> (x - 40.0f, (float) layout.level.getBottom() + 8.0f, 80.0f, 18.0f),
                        juce::Justification::centred);
        }

        g.setColour (juce::Colours::white);
        g.setFont (juce::FontOptions (22.0f));
        g.drawText (title, juce::Rectangle<int> (layout.notes.getX(), 15, layout.notes.getWidth(), 30),
                    juce::Justification::centredLeft);
        g.setFont (juce::FontOptions (13.0f));
        g.setColour (juce::Colours::grey);
        g.drawText (levelName, layout.level.reduced (6), juce::Justification::topLeft);
    }

    // A level (0..1) that holds from each step's time to the next, as a band.
    class LevelBand
    {
    public:
        // Builds a step outline that starts at the band's foot at time 0. Each step runs at the
        // previous height to the new time, then rises or falls to the new level. fill() carries
        // the last level to the end, drops to the foot and closes the shape.
        explicit LevelBand (const PianoRollLayout& l)
            : layout (l),
              base ((float) l.level.getBottom())
        {
            band.startNewSubPath (layout.xOf (0.0), base);
        }

        void step (double time, double level)
        {
            const float x = layout.xOf (time);
            // Levels outside 0..1 are clamped so the band stays in its rectangle; y grows
            // downward, hence the subtraction from the foot.
            const float y = base - (float) std::clamp (level, 0.0, 1.0) * (float) layout.level.getHeight();
            band.lineTo (x, lastY);
            band.lineTo (x, y);
            lastY = y;
        }

        void fill (juce::Graphics& g)
        {
            band.lineTo (layout.xOf (layout.seconds), lastY);
            band.lineTo (layout.xOf (layout.seconds), base);
            band.closeSubPath();
            g.setColour (pianoRollLevelColour.withAlpha (0.7f));
            g.fillPath (band);
        }

    private:
        // Kept by reference: the band must not outlive the layout it was made with.
        const PianoRollLayout& layout;
        const float base;
        // Initialised from base, which is declared before it, so the outline begins at the foot.
        float lastY = base;
        juce::Path band;
    };

    void drawLevel (juce::Graphics& g, const PianoRollLayout& layout, const Result& result)
    {
        LevelBand band (layout);
        for (const auto* event : result.midi)
        {
            const auto& m = event->message;
            // Controller 3 carries the input level; 0..127 maps to 0..1, e.g. 64 gives about 0.5.
            if (m.isController() && m.getControllerNumber() == 3)
                band.step (m.getTimeStamp(), m.getControllerValue() / 127.0);
        }
        band.fill (g);
    }

    constexpr double heardFloorDb = -60.0;   // the band's foot

    void drawHeardLevel (juce::Graphics& g, const PianoRollLayout& layout, const HeardPitch& heard)
    {
        LevelBand band (layout);
        for (size_t f = 0; f < heard.frames.size(); ++f)
            band.step ((double) f * heard.frameSeconds, 1.0 - (double) heard.frames[f].levelDb / heardFloorDb);
        band.fill (g);
    }

    // The tracked pitch, one line per pitched stretch, kept inside the note area.
    void drawHeardPitch (juce::Graphics& g, const PianoRollLayout& layout, const HeardPitch& heard)
    {
        juce::Path line;
        forEachHeardPitch (heard,
                           [&] (double time, double pitch, bool first)
                           {
                               const float x = layout.xOf (time), y = layout.yOfNote (pitch);
                               if (first)
                                   line.startNewSubPath (x, y);
                               else
                                   line.lineTo (x, y);
                           });
        // Tracked pitches left out of the layout's range would draw outside the note area. The
        // save state restores the clip on return, so the level band drawn afterwards is not
        // clipped.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (layout.notes);
        g.setColour (pianoRollHeardColour);
        g.strokePath (line, juce::PathStrokeType (2.0f));
    }

    // The pitch the synth plays, as one line per note.
    void drawContour (juce::Graphics& g, const PianoRollLayout& layout, const Result& result, double bendRange)
    {
        juce::Path contour;
        forEachPitch (result, bendRange,
                      [&] (double time, double pitch, bool first)
                      {
                          const float x = layout.xOf (time), y = layout.yOfNote (pitch);
                          if (first)
                              contour.startNewSubPath (x, y);
                          else
                              contour.lineTo (x, y);
                      });
        g.setColour (juce::Colour (0xfff5a623));
        g.strokePath (contour, juce::PathStrokeType (2.0f));
    }
}

juce::Image drawPianoRoll (const Result& result, const juce::String& title, double bendRange, const HeardPitch* heard)
{
    const auto layout = pianoRollLayoutFor (result, bendRange, heard);
    // Cleared to black first; the RGB format has no alpha.
    juce::Image image (juce::Image::RGB, layout.width, layout.height, true);
    juce::Graphics g (image);
    drawAxes (g, layout, title,
              heard != nullptr ? "level (dB, from " + juce::String ((int) heardFloorDb) + ")" : "level (CC 3)");

    g.setColour (pianoRollNoteColour);
    for (const auto& n : result.notes)
    {
        // Each bar is at least 2 px wide and 2 px high, with 1 px left above and below it inside
        // its row.
        const float x0 = layout.xOf (n.onset), x1 = std::max (x0 + 2.0f, layout.xOf (n.offset));
        const float h = std::max (2.0f, layout.rowHeight() - 2.0f);
        g.fillRoundedRectangle (x0, layout.yOfNote (n.number) - h / 2.0f, x1 - x0, h, 2.0f);
    }

    // Drawn after the bars so the pitch line shows on top of them.
    drawContour (g, layout, result, bendRange);
    if (heard != nullptr)
    {
        drawHeardPitch (g, layout, *heard);
        drawHeardLevel (g, layout, *heard);
    }
    else
        drawLevel (g, layout, result);
    return image;
}

juce::MemoryBlock pianoRollPng (const Result& result, const juce::String& title, double bendRange,
                                const HeardPitch* heard)
{
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    // An encoding failure becomes a RenderError rather than returning empty bytes.
    if (! png.writeImageToStream (drawPianoRoll (result, title, bendRange, heard), bytes))
        throw RenderError ("the piano roll could not be encoded as PNG");
    return bytes.getMemoryBlock();
}
}
