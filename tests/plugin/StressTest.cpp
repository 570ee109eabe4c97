// Threads at work together, as in a host: the audio thread processes and
// forwards while other threads open, switch and close devices or restore
// state. Built and run under ThreadSanitizer as well (tests named Stress*).
#include "FakeMidiDevices.h"
#include "ProcessorTestHelpers.h"
#include "SignalBuilder.h"
#include "gui/EditorFactory.h"
#include "gui/PluginEditor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvo;

namespace
{
TEST (StressHandover, EveryMessageReachesExactlyOneDeviceOnce)
{
    auto devices = std::make_shared<FakeMidiDevices>();
    DeviceHandover handover;
    std::atomic<bool> done { false };
    std::atomic<long> delivered { 0 };

    // The audio side sends until the other thread has switched 5000 times,
    // at most a hundred sends ahead of the switching (every send is logged,
    // so a switching thread starved on a busy machine must not let the log
    // grow without bound).
    std::atomic<long> switchesDone { 0 };
    std::thread audio (
        [&]
        {
            for (int i = 0; ! done; ++i)
            {
                if (delivered.load (std::memory_order_relaxed) > 100 * (switchesDone.load() + 1))
                {
                    std::this_thread::yield();
                    continue;
                }
                handover.withDevice (
                    [&] (MidiOutputDevice& device)
                    {
                        device.sendMessageNow (juce::MidiMessage::controllerEvent (1, 7, i % 128));
                        delivered.fetch_add (1, std::memory_order_relaxed);
                    });
            }
        });

    int switches = 0;
    for (; switches < 5000; ++switches, ++switchesDone)
    {
        handover.replace (switches % 3 == 2 ? nullptr : devices->openDevice ("dev" + juce::String (switches)));
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    handover.replace (nullptr);

    long received = 0;
    for (const auto* log : devices->opened())
    {
        EXPECT_TRUE (log->closed);
        received += (long) log->received.size();
    }
    EXPECT_EQ (received, delivered.load());
    EXPECT_GT (delivered.load(), 0);
}

// An audio thread that processes blocks of tone and silence, as a host's
// would, from construction until stop(); it runs at least minimumBlocks.
class AudioThread
{
public:
    explicit AudioThread (KelvoMidiAudioProcessor& p, int minimumBlocks = 500)
        : processor (p),
          signal (SignalBuilder (44100.0).tone (330.0, 0.3).silence (0.2).tone (220.0, 0.3).samples),
          thread ([this, minimumBlocks] { run (minimumBlocks); })
    {
        while (blocks < 10)
            std::this_thread::yield();
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    long hostMessages = 0;   // read after stop()
    std::atomic<int> blocks { 0 };

private:
    void run (int minimumBlocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; ! done || b < minimumBlocks; ++b)
        {
            const size_t offset = ((size_t) b * 512) % (signal.size() - 512);
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, signal.data() + offset, 512);
            processor.processBlock (buffer, midi);
            hostMessages += midi.getNumEvents();
            ++blocks;
        }
    }

    KelvoMidiAudioProcessor& processor;
    const std::vector<float> signal;
    std::atomic<bool> done { false };
    std::thread thread;
};

TEST (StressDevices, SwitchingWhileTheAudioThreadForwards)
{
    auto devices = std::make_shared<FakeMidiDevices>();
    devices->setDevices ({ { "Synth A", "a" }, { "Synth B", "b" } });
    KelvoMidiAudioProcessor processor (devices);
    setPlain (processor, "enable_modulation", 1.0f);
    processor.prepareToPlay (44100.0, 512);

    AudioThread audio (processor);

    int operations = 0;
    for (; operations < 2000; ++operations)
    {
        std::this_thread::yield();
        switch (operations % 4)
        {
            case 0: processor.setMidiOutputDevice ("Synth A"); break;
            case 1: processor.setMidiOutputDevice ("Synth B"); break;
            case 2: processor.closeMidiOutputDevice(); break;
            default: processor.loadExternalMIDI(); break;
        }
    }
    // However the threads were scheduled while switching (a slow or busy
    // machine may have run few blocks with a device open), the audio thread
    // then forwards a whole turn of the signal, tone included, to an open device.
    processor.setMidiOutputDevice ("Synth A");
    for (const int start = audio.blocks; audio.blocks < start + 80;)
        std::this_thread::yield();
    audio.stop();
    processor.closeMidiOutputDevice();

    long received = 0;
    for (const auto* log : devices->opened())
    {
        EXPECT_TRUE (log->closed);
        received += (long) log->received.size();
        for (const auto& m : log->received)
            EXPECT_TRUE (m.isNoteOnOrOff() || m.isController() || m.isPitchWheel());
    }
    EXPECT_LE (received, audio.hostMessages);
    EXPECT_GT (received, 0);
}

TEST (StressState, RestoringWhileTheAudioThreadProcesses)
{
    auto devices = std::make_shared<FakeMidiDevices>();
    devices->setDevices ({ { "Synth A", "a" } });
    KelvoMidiAudioProcessor processor (devices);
    processor.prepareToPlay (44100.0, 512);

    std::vector<juce::MemoryBlock> states;
    for (const float octave : { -3.0f, 0.0f, 2.0f })
    {
        setPlain (processor, "octave", octave);
        setPlain (processor, "midiDevice", octave > 0 ? 2.0f : 1.0f);
        setPlain (processor, "input_level", 1.0f + octave / 4.0f);
        states.emplace_back();
        processor.getStateInformation (states.back());
    }
    states.emplace_back ("VC2!garbage", 11);

    AudioThread audio (processor);

    for (int restores = 0; restores < 1000; ++restores)
    {
        std::this_thread::yield();
        const auto& state = states[(size_t) restores % states.size()];
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }
    audio.stop();

    for (auto* parameter : processor.getParameters().processor.getParameters())
    {
        const float value = parameter->getValue();
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << parameter->getName (64);
    }
}
}

namespace
{
// The view opened and closed again and again while audio runs and a host
// thread automates parameters.
TEST (StressEditor, OpenAndCloseWhileAudioRunsAndParametersMove)
{
    auto devices = std::make_shared<FakeMidiDevices>();
    devices->setDevices ({ { "Synth A", "a" } });
    KelvoMidiAudioProcessor processor (devices, &kelvo::createEditor);
    processor.prepareToPlay (44100.0, 512);

    AudioThread audio (processor);
    std::atomic<bool> done { false };
    std::thread automation (
        [&]
        {
            auto& params = processor.getParameters();
            for (int i = 0; ! done; ++i)
            {
                params.getParameter ("enable_modulation")->setValueNotifyingHost ((float) (i % 2));
                params.getParameter ("modulation_threshold")->setValueNotifyingHost ((float) (i % 10) / 10.0f);
                params.getParameter ("octave")->setValueNotifyingHost ((float) (i % 9) / 8.0f);
                std::this_thread::yield();
            }
        });

    for (int i = 0; i < 100; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const auto image = editor->createComponentSnapshot ({ 0, 0, 900, 600 });
        ASSERT_EQ (image.getWidth(), 900);
    }

    done = true;
    automation.join();
    audio.stop();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}
}
