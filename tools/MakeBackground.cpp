// Draws the editor's background artwork, 900 x 600, fully opaque:
// decorative bands at the top (rows 0-119) and bottom (478-599) and a flat
// dark band (RGB 40, 40, 40) between them with the title in light lettering.
//   usage: kelvo-make-background FONT.ttf OUTPUT.png
// The committed resources/background.png is this program's output.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
// Output size in pixels; main builds the image at this size and both bands span the full width.
constexpr int width = 900, height = 600;
// Both bands run from one bound up to, but not including, the other. The top band covers rows 0 to
// 119 (120 rows) and the bottom band covers rows 478 to 599 (122 rows).
constexpr int topBandEnd = 120, bottomBandStart = 478;

void drawBand (juce::Graphics& g, juce::Rectangle<int> area, bool top)
{
    // A deep blue-violet gradient with soft diagonal light streaks and a row
    // of "waveform" bars, fading into the dark band.
    const auto deep = juce::Colour (0xff141a3a), bright = juce::Colour (0xff3b2f7a);
    // The gradient runs vertically from the bright colour on the band's outer edge to the deep
    // colour on the edge that meets the dark middle. The top band has its bright colour at row 0
    // and the bottom band has its bright colour at row 599.
    g.setGradientFill (juce::ColourGradient (top ? bright : deep, 0.0f, (float) area.getY(), top ? deep : bright, 0.0f,
                                             (float) area.getBottom(), false));
    g.fillRect (area);

    // The clip keeps streaks and bars that overshoot the band from spilling into the dark middle.
    // The restoreState call after the bars removes the clip again.
    g.saveState();
    g.reduceClipRegion (area);
    // The range deliberately overshoots both sides. At i = -3 a streak runs from x = -102 to x =
    // 18, and the last streak starts at x = 1326, well past the right edge.
    for (int i = -6; i < 40; ++i)
    {
        const float x = (float) i * 34.0f;
        juce::Path streak;
        streak.startNewSubPath (x, (float) area.getBottom());
        streak.lineTo (x + 120.0f, (float) area.getY());
        // With negative i the % operator gives a negative remainder, so the alpha values range
        // from 0.015 to 0.075. In the same way, the stroke widths at the next line range from 1 to
        // 19.
        g.setColour (juce::Colours::white.withAlpha (0.035f + 0.02f * (float) (i % 3)));
        g.strokePath (streak, juce::PathStrokeType (10.0f + (float) (i % 4) * 3.0f));
    }

    // Each bar stands on a baseline 14 px inside the band's inner edge. In the top band a bar
    // grows upward from the baseline; in the bottom band it hangs downward.
    const float baseline = top ? (float) area.getBottom() - 14.0f : (float) area.getY() + 14.0f;
    for (int i = 0; i < 90; ++i)
    {
        const float x = 6.0f + (float) i * 10.0f;
        // Each bar's height stays between 6 and 34 px, because the product of the sine and cosine
        // has magnitude at most 1. For example, bar 0 is exactly 6 px tall.
        const float h = 6.0f + 28.0f * std::abs (std::sin ((float) i * 0.37f) * std::cos ((float) i * 0.11f));
        g.setColour (juce::Colour (0xff2aa557)
                         .interpolatedWith (juce::Colour (0xffcdf22b), (float) i / 90.0f)
                         .withAlpha (0.55f));
        g.fillRoundedRectangle (x, top ? baseline - h : baseline, 5.0f, h, 2.0f);
    }
    g.restoreState();

    g.setColour (juce::Colours::white.withAlpha (0.25f));
    // A 2-pixel light line lies on the inner edge of each band, where it meets the dark middle.
    g.fillRect (area.getX(), top ? area.getBottom() - 2 : area.getY(), area.getWidth(), 2);
}
}

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: kelvo-make-background FONT.ttf OUTPUT.png\n";
        // Exit code 2 is used for wrong usage and 1 for read or write failures.
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::MemoryBlock fontData;
    if (! juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).loadFileAsData (fontData))
    {
        std::cerr << "kelvo-make-background: cannot read " << argv[1] << "\n";
        return 1;
    }
    const auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());

    // The image starts cleared to transparent. The fillAll call below then makes every pixel
    // opaque.
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        // The Graphics object lives in its own block so that it is destroyed, and its drawing is
        // finished, before the image is encoded.
        juce::Graphics g (image);
        g.fillAll (juce::Colour::fromRGB (40, 40, 40));
        drawBand (g, { 0, 0, width, topBandEnd }, true);
        drawBand (g, { 0, bottomBandStart, width, height - bottomBandStart }, false);

        g.setColour (juce::Colour (0xffe8e8f0));
        g.setFont (juce::Font (juce::FontOptions (typeface).withHeight (40.0f)));
        g.drawText ("Kelvo MIDI", juce::Rectangle<int> (0, 128, width, 48), juce::Justification::centred);
        g.setColour (juce::Colour (0xff9a9ab0));
        g.setFont (juce::Font (juce::FontOptions (typeface).withHeight (15.0f)));
        g.drawText ("audio to MIDI", juce::Rectangle<int> (0, 174, width, 20), juce::Justification::centred);
    }

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    // The old file is deleted first because a juce::FileOutputStream on an existing file writes at
    // its end rather than replacing it.
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "kelvo-make-background: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
