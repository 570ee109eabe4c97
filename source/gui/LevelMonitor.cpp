#include "gui/LevelMonitor.h"

namespace kelvo
{
LevelMonitor::LevelMonitor()
{
    setSize (600, 400);
}

LevelMonitor::~LevelMonitor() = default;

void LevelMonitor::update (float newLevel)
{
    if (newLevel == meterLevel)
        return;

    meterLevel = newLevel;
    repaint();
}

void LevelMonitor::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);
}
}
