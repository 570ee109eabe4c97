/*
 * Declares the plug-in's editor window and a slider that snaps to whole numbers. The editor keeps
 * references to the processor and its AudioProcessorValueTreeState, and ties each slider, toggle
 * and combo box to a parameter through an attachment held by unique_ptr. It also listens to its
 * buttons, combo boxes and component visibility, and runs a timer. Members are destroyed in
 * reverse order of declaration, and the field order below depends on that.
 */
#pragma once

#include "gui/LevelMonitor.h"
#include "gui/LookAndFeels.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvo
{
// A slider whose dragged value snaps to whole numbers, toward zero.
class SnapSlider : public juce::Slider
{
public:
    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;
};

// The plug-in's fixed 900 x 600 window.
class KelvoMidiAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      private juce::Timer,
                                      public juce::Button::Listener,
                                      public juce::ComponentListener,
                                      private juce::ComboBox::Listener
{
public:
    // Both references are stored, so the processor and the value tree state must outlive the
    // editor.
    KelvoMidiAudioProcessorEditor (KelvoMidiAudioProcessor& owner, juce::AudioProcessorValueTreeState& vts);
    ~KelvoMidiAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void componentVisibilityChanged (juce::Component& component) override;

    // Public, like buttonClicked and componentVisibilityChanged, so code outside the editor can
    // call it.
    void enableModulationGUI (bool on);
    void showMasterGroup (bool on);

    // Comes from the JucePlugin_ManufacturerWebsite macro that the JUCE build settings define, so
    // it is fixed at compile time.
    static constexpr const char* websiteAddress = JucePlugin_ManufacturerWebsite;

private:
    void timerCallback() override;
    void comboBoxChanged (juce::ComboBox* box) override;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    KelvoMidiAudioProcessor& audioProcessor;   // the one route to the processor (the base's is untyped)
    juce::AudioProcessorValueTreeState& valueTreeState;

    juce::Label octaveLabel;
    SnapSlider octaveSlider;
    // Declared after the slider it drives, so it is destroyed before that slider. Every attachment
    // below follows the same order after its control.
    std::unique_ptr<SliderAttachment> octaveAttachment;
    juce::Label preGainLabel;
    juce::Slider inputLevelSlider;
    std::unique_ptr<SliderAttachment> inputLevelAttachment;
    juce::Label thresholdLabel;
    // Declared before the level monitor, so it is destroyed after the monitor.
    LevelMonitorLookAndFeel levelMonitorLookAndFeel;
    LevelMonitor levelMonitor;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    juce::Label minimumLabel;
    juce::Slider modulationMinSlider;
    std::unique_ptr<SliderAttachment> modulationMinAttachment;
    juce::Label maximumLabel;
    juce::Slider modulationMaxSlider;
    std::unique_ptr<SliderAttachment> modulationMaxAttachment;
    juce::ToggleButton masterButton;
    std::unique_ptr<ButtonAttachment> masterAttachment;
    juce::ToggleButton quickModeButton;
    std::unique_ptr<ButtonAttachment> snappyModeAttachment;
    juce::ToggleButton enableModulationButton;
    std::unique_ptr<ButtonAttachment> enableModulationAttachment;
    juce::GroupComponent modulationGroup;
    juce::Component masterGroup;
    juce::HyperlinkButton websiteLink;
    juce::Label portLabel;
    juce::ComboBox portBox;
    std::unique_ptr<ComboBoxAttachment> portAttachment;
    juce::Label versionLabel;
    juce::ComboBox midiDeviceBox;
    std::unique_ptr<ComboBoxAttachment> midiDeviceAttachment;
    juce::Label midiDeviceLabel;
    juce::ComboBox midiChannelBox;
    std::unique_ptr<ComboBoxAttachment> midiChannelAttachment;
    juce::Label midiChannelLabel;
    // Declared before pitchbendSwitch, so it is destroyed after the switch.
    SwitchLookAndFeel switchLookAndFeel;
    juce::ToggleButton pitchbendSwitch;
    std::unique_ptr<ButtonAttachment> pitchbendAttachment;
    juce::Label pitchbend24Label;
    juce::Label pitchbendRangeLabel;
    juce::Label pitchbend12Label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoMidiAudioProcessorEditor)
};
}
