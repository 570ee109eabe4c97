// The standalone app: the plug-in in JUCE's standalone window (audio and
// MIDI chosen in its settings), or with --headless on JACK with no window.
// Either way, on JACK its MIDI also leaves by the client's midi_out port in
// the cycle it is made.

#include "standalone/HeadlessOptions.h"
#include "standalone/HeadlessSession.h"
#include "standalone/JackMidiBridge.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>
#include <iostream>

namespace kelvo::app
{
namespace
{
    // Written by requestStop from signal context and read by timerCallback on the message thread;
    // an atomic flag is the only state the two share.
    std::atomic<bool> stopRequested { false };

    // std::signal needs a C-linkage handler. It only sets the flag: the actual quit happens later,
    // in timerCallback.
    extern "C" void requestStop (int) { stopRequested.store (true); }
}

class StandaloneApp final : public juce::JUCEApplication,
                            private juce::Timer
{
public:
    // Storage parameters must be set before openWindow asks appProperties for user settings, and
    // before shutdown saves them.
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    // Every start runs as its own instance, so news of another instance is ignored.
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        HeadlessOptions options;
        try
        {
            // Parsing throws on a bad command line. fail then ends the app with exit code 2 before
            // any JACK output is registered.
            options = parseCommandLine (getCommandLineParameterArray(), juce::File::getCurrentWorkingDirectory());
        }
        catch (const std::exception& e)
        {
            fail (e.what() + std::string (" (--help for usage)"));
            return;
        }
        if (options.help)
        {
            std::cout << headlessUsage();
            quit();
            return;
        }

        // Registered before either mode starts, so the headless session and the window both send
        // through the same bridge.
        juce::setJackMidiOutput ("midi_out", &bridge);
        if (options.headless)
            startHeadless (options);
        else
            openWindow();
    }

    void shutdown() override
    {
        // The timer stops first so timerCallback cannot reach the session or window while they are
        // destroyed. The JACK output is unregistered only after both are gone, and settings are
        // saved last.
        stopTimer();
        headless.reset();
        window.reset();
        juce::setJackMidiOutput ({}, nullptr);
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // Plug-in state is saved before any modal dialog is dismissed. While dialogs remain, the
        // request repeats every 100 ms until none is left and quit runs.
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    void fail (const std::string& message)
    {
        std::cerr << "kelvo-midi: " << message << "\n";
        // Exit code 2 marks a command-line or startup failure.
        setApplicationReturnValue (2);
        quit();
    }

    void startHeadless (const HeadlessOptions& options)
    {
        try
        {
            // If the session constructor throws, no signal handlers are installed and no timer
            // starts.
            headless = std::make_unique<HeadlessSession> (options, bridge);
        }
        catch (const std::exception& e)
        {
            fail (e.what());
            return;
        }
        std::signal (SIGINT, requestStop);
        std::signal (SIGTERM, requestStop);
        std::cerr << "kelvo-midi: running on JACK; SIGINT or SIGTERM stops it\n";
        // A 50 ms poll notices the stop flag and the bridge's first run.
        startTimer (50);
    }

    void openWindow()
    {
        // With no display, the app fails with a message instead of trying to build a window.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            fail ("no display to open the window on (--headless runs without one)");
            return;
        }
        // false leaves ownership of the user settings with appProperties, which saves them in
        // shutdown.
        auto holder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false);
        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            std::move (holder));
        window->setVisible (true);
        startTimer (200);
    }

    void timerCallback() override
    {
        if (headless != nullptr)
        {
            // The connection is reported once, on the first tick after the bridge reports it has
            // run.
            if (! announced && bridge.hasRun())
            {
                std::cerr << "kelvo-midi: the input is connected and listened to\n";
                announced = true;
            }
            if (stopRequested.load())
            {
                stopTimer();
                quit();
            }
            return;
        }
        // The window can make its processor anew (reset to default state):
        // the MIDI port follows the one that runs.
        if (window != nullptr)
        {
            // dynamic_cast yields nullptr when there is no processor or it is of another type.
            // Comparing with attached by pointer catches a processor made anew.
            auto* current = dynamic_cast<KelvoMidiAudioProcessor*> (window->pluginHolder->processor.get());
            if (current != attached)
            {
                if (current != nullptr)
                    current->setBlockMidiListener (&bridge);
                // When the processor is gone, attached becomes nullptr, so the next processor to
                // appear is hooked to the bridge again.
                attached = current;
            }
        }
    }

    juce::ApplicationProperties appProperties;
    JackMidiBridge bridge;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<HeadlessSession> headless;
    // Not owned: it only records which processor already has the bridge as its listener.
    KelvoMidiAudioProcessor* attached = nullptr;
    bool announced = false;
};
}

juce::JUCEApplicationBase* juce_CreateApplication();
// JUCE's startup code calls this to create the application object, which it then owns.
juce::JUCEApplicationBase* juce_CreateApplication() { return new kelvo::app::StandaloneApp(); }
