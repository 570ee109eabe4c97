/*
 * The plug-in window: it builds the controls, binds each to a parameter through value-tree
 * attachments, and places them at fixed pixel positions in a 900 by 600 window. A 100 Hz timer
 * pushes the processor's input level into the level monitor. The device box's listener opens or
 * closes the processor's MIDI output, and the master and modulation buttons show or hide their
 * groups; the editor also listens to its own visibility so the groups follow the toggles when it
 * is shown again. The order of attaching and listening decides which initial settings reach the
 * callbacks.
 */
#include "gui/PluginEditor.h"

#include "BinaryData.h"
#include "plugin/ParameterTable.h"

#include <cmath>

namespace kelvo
{
namespace
{
    // The embedded Audiowide font, parsed once per loaded module and shared by
    // every instance and editor.
    juce::Typeface::Ptr getTypeface()
    {
        // A function-local static, so the font is parsed on first use only and later calls return
        // the same pointer.
        static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
            BinaryData::AudiowideRegular_ttf, (size_t) BinaryData::AudiowideRegular_ttfSize);
        return typeface;
    }

    juce::Font audiowide (float height) { return juce::Font (juce::FontOptions (getTypeface()).withHeight (height)); }

    // The label becomes a child of the given parent, so its bounds in resized() are in that
    // parent's coordinates.
    void setUpLabel (juce::Label& label, const juce::String& text, const juce::Font& font, juce::Component& parent)
    {
        label.setText (text, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centredLeft);
        label.setFont (font);
        parent.addAndMakeVisible (label);
    }

    void styleSlider (juce::Slider& slider)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        // The value box sits to the right, is editable, and is 40 by 20 px.
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 20);
    }
}

//==============================================================================
double SnapSlider::snapValue (double attemptedValue, juce::Slider::DragMode) { return std::trunc (attemptedValue); }

//==============================================================================
KelvoMidiAudioProcessorEditor::KelvoMidiAudioProcessorEditor (KelvoMidiAudioProcessor& owner,
                                                              juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (owner),
      audioProcessor (owner),
      valueTreeState (vts)
{
    masterGroup.addAndMakeVisible (inputLevelSlider);
    addAndMakeVisible (masterGroup);
    const auto labelFont = audiowide (18.0f);
    setUpLabel (octaveLabel, "Octave", labelFont, masterGroup);
    // This changes the process-wide default look-and-feel, so every component drawn with it gets
    // the embedded font.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (getTypeface());

    styleSlider (octaveSlider);
    octaveSlider.setNumDecimalPlacesToDisplay (0);
    octaveSlider.setMouseDragSensitivity (50);
    // The slider's range comes from the parameter table and steps by whole octaves.
    const auto& octave = *findParameterInfo (ParamID::octave);
    octaveSlider.setRange (octave.min, octave.max, 1.0);
    masterGroup.addAndMakeVisible (octaveSlider);
    octaveAttachment = std::make_unique<SliderAttachment> (valueTreeState, ParamID::octave, octaveSlider);

    setUpLabel (preGainLabel, "Pre-Gain", labelFont, masterGroup);
    // The version macro is a string literal joined at compile time; this label is a child of the
    // editor, not of a group.
    setUpLabel (versionLabel, "Version " JucePlugin_VersionString, labelFont, *this);
    styleSlider (inputLevelSlider);
    inputLevelAttachment = std::make_unique<SliderAttachment> (valueTreeState, ParamID::inputLevel, inputLevelSlider);

    modulationGroup.setText ("Modulation");
    masterGroup.addAndMakeVisible (modulationGroup);
    levelMonitor.setLookAndFeel (&levelMonitorLookAndFeel);
    styleSlider (levelMonitor);
    modulationGroup.addAndMakeVisible (levelMonitor);
    thresholdAttachment =
        std::make_unique<SliderAttachment> (valueTreeState, ParamID::modulationThreshold, levelMonitor);
    setUpLabel (thresholdLabel, "Threshold", labelFont, modulationGroup);
    setUpLabel (minimumLabel, "Minimum", labelFont, modulationGroup);
    styleSlider (modulationMinSlider);
    modulationGroup.addAndMakeVisible (modulationMinSlider);
    modulationMinAttachment =
        std::make_unique<SliderAttachment> (valueTreeState, ParamID::modulationMin, modulationMinSlider);
    setUpLabel (maximumLabel, "Maximum", labelFont, modulationGroup);

    setUpLabel (portLabel, "Port", audiowide (16.0f), *this);
    // Item ids equal the port numbers shown, from 1 to numLevelPorts.
    for (int item = 1; item <= numLevelPorts; ++item)
        portBox.addItem (juce::String (item), item);
    addAndMakeVisible (portBox);
    portAttachment = std::make_unique<ComboBoxAttachment> (valueTreeState, ParamID::port, portBox);

    styleSlider (modulationMaxSlider);
    modulationGroup.addAndMakeVisible (modulationMaxSlider);
    modulationMaxAttachment =
        std::make_unique<SliderAttachment> (valueTreeState, ParamID::modulationMax, modulationMaxSlider);

    // Each button is attached before the editor listens to it, so the
    // attachment's initial setting does not reach buttonClicked.
    masterButton.setClickingTogglesState (true);
    masterButton.setButtonText ("Master");
    masterAttachment = std::make_unique<ButtonAttachment> (valueTreeState, ParamID::master, masterButton);
    addAndMakeVisible (masterButton);
    masterButton.addListener (this);
    quickModeButton.setClickingTogglesState (true);
    quickModeButton.setButtonText ("Quick Mode");
    snappyModeAttachment = std::make_unique<ButtonAttachment> (valueTreeState, ParamID::snappyMode, quickModeButton);
    masterGroup.addAndMakeVisible (quickModeButton);
    enableModulationButton.setClickingTogglesState (true);
    enableModulationButton.setButtonText ("Enable Modulation");
    enableModulationAttachment =
        std::make_unique<ButtonAttachment> (valueTreeState, ParamID::enableModulation, enableModulationButton);
    masterGroup.addAndMakeVisible (enableModulationButton);
    enableModulationButton.addListener (this);

    // The link's text is the site address, and its URL is the same address with an https scheme.
    websiteLink.setButtonText (websiteAddress);
    websiteLink.setURL (juce::URL (juce::String ("https://") + websiteAddress));
    websiteLink.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (websiteLink);
    // The editor listens to its own component events to catch visibility changes.
    addComponentListener (this);

    // The editor listens before the device box is attached, so the stored
    // device choice reaches comboBoxChanged once per opening of the editor.
    setUpLabel (midiDeviceLabel, "MIDI Device", labelFont, masterGroup);
    // None has id 1 and device i has id i + 2, so the third device (i = 2) is id 4;
    // comboBoxChanged relies on this split at 2.
    midiDeviceBox.addItem ("None", 1);
    const auto devices = audioProcessor.listMidiOutputDevices();
    for (int i = 0; i < devices.size(); ++i)
        midiDeviceBox.addItem (devices[i].name, i + 2);
    // The async notification arrives after the listener below is registered, so comboBoxChanged
    // then acts on whatever the box holds at that moment.
    midiDeviceBox.setSelectedId (1, juce::sendNotificationAsync);
    midiDeviceBox.addListener (this);
    midiDeviceAttachment = std::make_unique<ComboBoxAttachment> (valueTreeState, ParamID::midiDevice, midiDeviceBox);
    masterGroup.addAndMakeVisible (midiDeviceBox);

    setUpLabel (midiChannelLabel, "MIDI Channel", labelFont, masterGroup);
    const auto& channels = *findParameterInfo (ParamID::midiChannel);
    // Ids equal the channel numbers, so the parameter's minimum must be at least 1, since a
    // combo-box item id cannot be 0.
    for (int channel = (int) channels.min; channel <= (int) channels.max; ++channel)
        midiChannelBox.addItem (juce::String (channel), channel);
    midiChannelAttachment = std::make_unique<ComboBoxAttachment> (valueTreeState, ParamID::midiChannel, midiChannelBox);
    masterGroup.addAndMakeVisible (midiChannelBox);

    pitchbendSwitch.setClickingTogglesState (true);
    pitchbendSwitch.setButtonText ({});
    pitchbendSwitch.setLookAndFeel (&switchLookAndFeel);
    pitchbendAttachment = std::make_unique<ButtonAttachment> (valueTreeState, ParamID::pitchbendRange, pitchbendSwitch);
    masterGroup.addAndMakeVisible (pitchbendSwitch);
    // Laid out with 12 left of the switch and 24 right of it, so the knob's off position points at
    // 12 and on at 24.
    setUpLabel (pitchbend24Label, "24", labelFont, masterGroup);
    setUpLabel (pitchbend12Label, "12", labelFont, masterGroup);
    setUpLabel (pitchbendRangeLabel, "Pitchbend Range", labelFont, masterGroup);

    // Setting the size triggers resized(), which places every child.
    setSize (900, 600);
    startTimerHz (100);
}

KelvoMidiAudioProcessorEditor::~KelvoMidiAudioProcessorEditor()
{
    // The switch's look-and-feel is cleared so the switch holds no pointer to it during teardown.
    pitchbendSwitch.setLookAndFeel (nullptr);
    // The editor listens to itself; it must not be called back while its
    // component base is torn down after its listener base is gone.
    removeComponentListener (this);
}

//==============================================================================
void KelvoMidiAudioProcessorEditor::paint (juce::Graphics& g)
{
    // ImageCache keys on the memory block, so repeated paints reuse one decoded image; it is drawn
    // unscaled at the origin.
    const auto background =
        juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    g.drawImageAt (background, 0, 0, false);
}

void KelvoMidiAudioProcessorEditor::resized()
{
    // The group sits at window y 240; its children's bounds below are relative to it.
    masterGroup.setBounds (0, 240, 900, 240);
    versionLabel.setBounds (8, 134, 96, 17);
    masterButton.setBounds (22, 200, 80, 24);
    portLabel.setBounds (106, 204, 40, 17);
    portBox.setBounds (156, 202, 60, 23);
    websiteLink.setBounds (10, 450, 180, 17);

    // Inside masterGroup: the pre-gain label at y 88 lands at window y 328.
    preGainLabel.setBounds (18, 88, 72, 40);
    inputLevelSlider.setBounds (88, 88, 260, 40);
    octaveLabel.setBounds (18, 118, 60, 40);
    octaveSlider.setBounds (88, 118, 260, 40);
    quickModeButton.setBounds (16, 156, 160, 24);
    midiChannelLabel.setBounds (24, 14, 90, 17);
    midiChannelBox.setBounds (124, 14, 72, 20);
    pitchbendRangeLabel.setBounds (24, 48, 114, 17);
    pitchbend12Label.setBounds (142, 50, 28, 17);
    pitchbendSwitch.setBounds (168, 46, 50, 24);
    pitchbend24Label.setBounds (224, 50, 30, 17);
    midiDeviceLabel.setBounds (360, 170, 130, 17);
    midiDeviceBox.setBounds (360, 190, 140, 20);
    enableModulationButton.setBounds (510, 0, 170, 24);
    modulationGroup.setBounds (510, 40, 370, 170);

    // Inside modulationGroup, itself inside masterGroup: the threshold label's top-left is at
    // window (530, 290).
    thresholdLabel.setBounds (20, 10, 72, 48);
    levelMonitor.setBounds (90, 30, 260, 24);
    minimumLabel.setBounds (20, 60, 72, 48);
    modulationMinSlider.setBounds (90, 70, 260, 40);
    maximumLabel.setBounds (20, 110, 72, 48);
    modulationMaxSlider.setBounds (90, 120, 260, 40);
}

// Runs on the message thread; update() repaints only when the level differs.
void KelvoMidiAudioProcessorEditor::timerCallback() { levelMonitor.update (audioProcessor.getLevel()); }

// Only the device box is listened to.
void KelvoMidiAudioProcessorEditor::comboBoxChanged (juce::ComboBox*)
{
    // Ids below 2 are None (1) or no selection (0); any other id opens the device by its displayed
    // name.
    if (midiDeviceBox.getSelectedId() < 2)
        audioProcessor.closeMidiOutputDevice();
    else
        audioProcessor.setMidiOutputDevice (midiDeviceBox.getText());
}

void KelvoMidiAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    // Only these two buttons have the editor as listener.
    if (button == &enableModulationButton)
        enableModulationGUI (button->getToggleState());
    else if (button == &masterButton)
        showMasterGroup (button->getToggleState());
}

// When the editor becomes visible again, both groups are re-shown or hidden from the toggles,
// which the attachments keep in step with the parameters.
void KelvoMidiAudioProcessorEditor::componentVisibilityChanged (juce::Component&)
{
    enableModulationGUI (enableModulationButton.getToggleState());
    showMasterGroup (masterButton.getToggleState());
}

// The modulation group is a child of masterGroup, so it also disappears whenever the master group
// is hidden.
void KelvoMidiAudioProcessorEditor::enableModulationGUI (bool on) { modulationGroup.setVisible (on); }
void KelvoMidiAudioProcessorEditor::showMasterGroup (bool on) { masterGroup.setVisible (on); }
}
