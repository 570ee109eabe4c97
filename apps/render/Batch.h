#pragma once

#include "render/Options.h"

// Many files at once: each input converted by a process of its own (this
// same program, one file each), and the progress bar both modes draw.
namespace kelvo::render
{
// Drawn on stderr when it is a terminal, once a render has run for half a
// second (short files finish before that and print no bar).
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled)
        : shown (enabled),
          started (juce::Time::getMillisecondCounterHiRes())
    {}
    ~ProgressBar() { finish(); }

    // Clears the bar's line, so what is printed next starts on a clean line.
    void finish()
    {
        if (drawn)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
        drawn = false;
        shown = false;
    }

    void update (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! shown || percent == lastPercent || juce::Time::getMillisecondCounterHiRes() - started < 500.0)
            return;
        lastPercent = percent;
        drawn = true;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                  << percent << "%" << std::flush;
    }

private:
    bool shown;
    double started;
    bool drawn = false;
    int lastPercent = -1;
};

// Converts every input into the output folder, up to args.jobs at a time.
// One bad file does not stop the others; returns 2 if any failed, else 0.
int convertBatch (const Arguments& args);
}
