// The plug-in's view, opened by a real host in a real window (the test
// command runs an X server, Xvfb, for this).
#include "HostTestHelpers.h"
#include "MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
// Xvfb runs no window manager, so some property changes a toolkit makes fail
// with an X error; the default handler would end the process. Count them
// instead: they concern window-manager hints, not the plug-in.
int xErrors = 0;
int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

TEST (HostEditor, OpensInAWindowAndClosesAgain)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display (the test command starts Xvfb)";

    XSetErrorHandler (countXError);
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->hasEditor());

    for (int opening = 0; opening < 3; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        juce::DocumentWindow window ("Kelvo MIDI", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        EXPECT_TRUE (dispatchUntil ([&] { return editor->isShowing(); }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        EXPECT_EQ (editor->getWidth(), 900);
        EXPECT_EQ (editor->getHeight(), 600);

        // Audio keeps running while the view is open.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);

        window.clearContentComponent();
        editor.reset();
    }
}
}
