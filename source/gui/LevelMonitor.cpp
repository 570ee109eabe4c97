/*
 * Stores the level the editor reports, repainting only on change.
 */
#include "gui/LevelMonitor.h"

namespace kelvo
{
void LevelMonitor::update (float newLevel)
{
    if (newLevel == meterLevel)
        return;

    meterLevel = newLevel;
    repaint();
}
}
