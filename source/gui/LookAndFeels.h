#pragma once

#include "gui/LevelMonitor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The window's two custom-drawn controls; everything else uses JUCE's
// default look-and-feel.
namespace kelvo
{
// Draws a LevelMonitor as a level bar split at the thumb: green below the
// threshold, lime above it, the track colour for the rest, the thumb on top.
class LevelMonitorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~LevelMonitorLookAndFeel() override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
};

// Draws a toggle button as a sliding switch: a dark-grey pill with a white
// knob at its left end when off and at its right end when on.
class SwitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~SwitchLookAndFeel() override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
};
}
