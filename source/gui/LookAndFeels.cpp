/*
 * Custom drawing for two controls: the level-monitor slider as a level bar split at its thumb, and
 * toggle buttons as a sliding switch. Both draw functions only read state: the slider's level
 * comes from its LevelMonitor field and the switch position from the button's toggle state.
 */
#include "gui/LookAndFeels.h"

#include <algorithm>
#include <cmath>

namespace kelvo
{
namespace
{
    const juce::Colour meterBelowThreshold { 0xff2aa557 };
    const juce::Colour meterAboveThreshold { 0xffcdf22b };
}

LevelMonitorLookAndFeel::~LevelMonitorLookAndFeel() = default;

// The slider is cast to LevelMonitor, so this look-and-feel must only be set on a LevelMonitor.
void LevelMonitorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                float minSliderPos, float, juce::Slider::SliderStyle,
                                                juce::Slider& slider)
{
    // Drawing only reads the level: above 1 it is drawn as 1, a NaN as nothing.
    const float stored = static_cast<const LevelMonitor&> (slider).meterLevel;
    const float level = std::isfinite (stored) ? std::min (stored, 1.0f) : 0.0f;

    // Example: level 0.5, width 260, minSliderPos 10, sliderPos 100 gives levelPx 130 and end 140;
    // end passes the thumb, so below is 90 and above is 40.
    const int levelPx = (int) (level * (float) width);
    const int end = (int) ((float) levelPx + minSliderPos);

    // With the level ending at or before the thumb, the whole bar keeps the below-threshold
    // colour.
    int below = levelPx;
    int above = 0;
    if ((float) end > sliderPos)
    {
        below = (int) (sliderPos - minSliderPos);
        above = (int) ((float) levelPx - (sliderPos - minSliderPos));
    }

    const int thumb = getSliderThumbRadius (slider);

    g.setColour (meterBelowThreshold);
    // The three fills share one x run from x - 3 to x + width + 3, so the track overhangs the
    // slider area by 3 px on each side.
    g.fillRect (x - 3, y, below, height);
    g.setColour (meterAboveThreshold);
    g.fillRect (x - 3 + below, y, above, height);
    g.setColour (slider.findColour (juce::Slider::trackColourId, false));
    g.fillRect (x - 3 + below + above, y, width - (below + above) + 6, height);

    // The thumb is a filled circle of the thumb-radius diameter, centred on the slider position.
    const auto centre = slider.isHorizontal() ? juce::Point<float> (sliderPos, (float) y + (float) height * 0.5f)
                                              : juce::Point<float> ((float) x + (float) width * 0.5f, sliderPos);
    g.setColour (slider.findColour (juce::Slider::thumbColourId, false));
    g.fillEllipse (centre.x - (float) thumb * 0.5f, centre.y - (float) thumb * 0.5f, (float) thumb, (float) thumb);
}

//==============================================================================
SwitchLookAndFeel::~SwitchLookAndFeel() = default;

void SwitchLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY();
    // Clamped at zero so very small buttons draw nothing instead of negative sizes.
    const float bodyWidth = std::max (bounds.getWidth() - 8.0f, 0.0f);
    const float bodyHeight = std::max (bounds.getHeight() - 8.0f, 0.0f);

    g.setColour (juce::Colours::darkgrey);
    g.fillRoundedRectangle (x + 4.0f, y + 4.0f, bodyWidth, bodyHeight, bodyHeight * 0.5f);

    const float knobWidth = std::max (bodyHeight - 8.0f, 0.0f);
    const float knobHeight = std::max (bodyHeight - 4.0f, 0.0f);
    // Example for a 50 by 24 button: body width 42, body height 16, knob 8 by 12; on gives knob x
    // 36, so it ends at 44 inside the body's right edge at 46; off gives 6.
    const float knobX = button.getToggleState() ? x + bodyWidth - bodyHeight + 10.0f : x + 6.0f;

    g.setColour (juce::Colours::white);
    g.fillEllipse (knobX, y + 6.0f, knobWidth, knobHeight);
}
}
