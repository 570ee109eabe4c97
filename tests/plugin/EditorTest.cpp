// The editor rendered off-screen: layout, initial state, group visibility,
// the device box, the meter and the switch, and the embedded resources.
#include "BinaryData.h"
#include "CaseName.h"
#include "FakeMidiDevices.h"
#include "MessageLoop.h"
#include "ProcessorTestHelpers.h"
#include "TestResources.h"
#include "gui/EditorFactory.h"
#include "gui/PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelvo;

namespace
{
// Depth-first search for a child component.
template <typename Type>
Type* findChild (juce::Component& root, const std::function<bool (Type&)>& matches)
{
    // Pre-order search: each child is tested before its own subtree, so the first match in child
    // order wins. A non-matching child, or one of another type, is still descended into. The
    // result is null when nothing matches, including for a root with no children.
    for (auto* child : root.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && matches (*typed))
            return typed;
        if (auto* found = findChild<Type> (*child, matches))
            return found;
    }
    return nullptr;
}

// Finds the first label whose text equals the given text exactly. The bounds table tries this
// before falling back to buttons.
juce::Label* labelWithText (juce::Component& root, const juce::String& text)
{
    return findChild<juce::Label> (root, [&] (juce::Label& l) { return l.getText() == text; });
}

// The switch has no button text, so buttonWithText(editor, "") is how the tests find it.
juce::Button* buttonWithText (juce::Component& root, const juce::String& text)
{
    return findChild<juce::Button> (root, [&] (juce::Button& b) { return b.getButtonText() == text; });
}

// Combo boxes are told apart by first item and item count: the port box by "1"/128, the channel
// box by "1"/16, and the device box by "None"/3. That count of 3 is "None" plus the two fake
// synths.
juce::ComboBox* boxWithItem (juce::Component& root, const juce::String& firstItem, int items)
{
    return findChild<juce::ComboBox> (root, [&] (juce::ComboBox& b)
                                      { return b.getItemText (0) == firstItem && b.getNumItems() == items; });
}

// Runs the message loop for about 50 ms, so that work the editor posts asynchronously is carried
// out before the checks.
void dispatchMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (50); }

// Members are built in declaration order, so devices exists before processor is constructed with
// it.
class EditorTest : public ::testing::Test
{
protected:
    static std::shared_ptr<FakeMidiDevices> twoSynths()
    {
        auto layer = std::make_shared<FakeMidiDevices>();
        layer->setDevices ({ { "Synth A", "a" }, { "Synth B", "b" } });
        return layer;
    }

    // createEditor hands back a raw pointer; the unique_ptr makes the test own the editor and
    // destroy it at scope end, which the device test relies on.
    std::unique_ptr<juce::AudioProcessorEditor> open()
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->setVisible (true);
        return editor;
    }

    std::shared_ptr<FakeMidiDevices> devices = twoSynths();
    KelvoMidiAudioProcessor processor { devices, &kelvo::createEditor };
};

// One row of the layout table: a component found by its text, its expected bounds relative to its
// parent, and which parent holds it.
struct BoundsCase
{
    const char* text;     // a label's text or a button's text
    int x, y, w, h;       // in its parent
    const char* parent;   // "editor", "master" or "modulation"
};

TEST_F (EditorTest, FixedWindowAndEveryControlWhereItBelongs)
{
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (editor->isResizable());

    // The master group is found only as the parent of the Modulation group, so these checks also
    // pin that nesting.
    auto* modulationGroup =
        findChild<juce::GroupComponent> (*editor, [] (juce::GroupComponent& g) { return g.getText() == "Modulation"; });
    ASSERT_NE (modulationGroup, nullptr);
    auto* masterGroup = modulationGroup->getParentComponent();
    EXPECT_EQ (masterGroup->getBounds(), juce::Rectangle<int> (0, 240, 900, 240));
    EXPECT_EQ (modulationGroup->getBounds(), juce::Rectangle<int> (510, 40, 370, 170));

    // "Version " KELVO_VERSION is literal concatenation with the version macro, so the row follows
    // whatever version the build defines.
    const BoundsCase cases[] = { { "Version " KELVO_VERSION, 8, 134, 96, 17, "editor" },
                                 { "Master", 22, 200, 80, 24, "editor" },
                                 { "Port", 106, 204, 40, 17, "editor" },
                                 { "Pre-Gain", 18, 88, 72, 40, "master" },
                                 { "Octave", 18, 118, 60, 40, "master" },
                                 { "Quick Mode", 16, 156, 160, 24, "master" },
                                 { "MIDI Channel", 24, 14, 90, 17, "master" },
                                 { "Pitchbend Range", 24, 48, 114, 17, "master" },
                                 { "12", 142, 50, 28, 17, "master" },
                                 { "24", 224, 50, 30, 17, "master" },
                                 { "MIDI Device", 360, 170, 130, 17, "master" },
                                 { "Enable Modulation", 510, 0, 170, 24, "master" },
                                 { "Threshold", 20, 10, 72, 48, "modulation" },
                                 { "Minimum", 20, 60, 72, 48, "modulation" },
                                 { "Maximum", 20, 110, 72, 48, "modulation" } };

    for (const auto& c : cases)
    {
        juce::Component* component = labelWithText (*editor, c.text);
        if (component == nullptr)
            component = buttonWithText (*editor, c.text);
        ASSERT_NE (component, nullptr) << c.text;
        EXPECT_EQ (component->getBounds(), juce::Rectangle<int> (c.x, c.y, c.w, c.h)) << c.text;
        // Any parent string other than "editor" or "master" maps to the modulation group.
        const juce::Component* expectedParent = std::string (c.parent) == "editor"   ? editor.get()
                                                : std::string (c.parent) == "master" ? masterGroup
                                                                                     : modulationGroup;
        EXPECT_EQ (component->getParentComponent(), expectedParent) << c.text;
    }

    // The sliders, by their place among their parent's children.
    EXPECT_EQ (masterGroup->getChildComponent (0)->getBounds(), juce::Rectangle<int> (88, 88, 260, 40));    // Pre-Gain
    // These indices follow the child order checked in ChildrenStackInTheOrderTheyWereAdded: 0 and
    // 2 in the master group, and 0, 3 and 5 in the modulation group.
    EXPECT_EQ (masterGroup->getChildComponent (2)->getBounds(), juce::Rectangle<int> (88, 118, 260, 40));   // Octave
    EXPECT_EQ (modulationGroup->getChildComponent (0)->getBounds(),
               juce::Rectangle<int> (90, 30, 260, 24));   // level meter
    EXPECT_EQ (modulationGroup->getChildComponent (3)->getBounds(),
               juce::Rectangle<int> (90, 70, 260, 40));   // Minimum
    EXPECT_EQ (modulationGroup->getChildComponent (5)->getBounds(),
               juce::Rectangle<int> (90, 120, 260, 40));   // Maximum
    EXPECT_NE (dynamic_cast<LevelMonitor*> (modulationGroup->getChildComponent (0)), nullptr);
    EXPECT_NE (dynamic_cast<SnapSlider*> (masterGroup->getChildComponent (2)), nullptr);

    auto* portBox = boxWithItem (*editor, "1", 128);
    auto* channelBox = boxWithItem (*editor, "1", 16);
    auto* deviceBox = boxWithItem (*editor, "None", 3);
    ASSERT_TRUE (portBox != nullptr && channelBox != nullptr && deviceBox != nullptr);
    EXPECT_EQ (portBox->getBounds(), juce::Rectangle<int> (156, 202, 60, 23));
    EXPECT_EQ (channelBox->getBounds(), juce::Rectangle<int> (124, 14, 72, 20));
    EXPECT_EQ (deviceBox->getBounds(), juce::Rectangle<int> (360, 190, 140, 20));
    EXPECT_EQ (deviceBox->getItemText (2), "Synth B");
    // Index 2 is Synth B because "None" takes index 0.
    EXPECT_EQ (deviceBox->getItemId (2), 3);   // device k of the list has ID k + 2

    // Takes the first hyperlink found; the editor has one.
    auto* link = findChild<juce::HyperlinkButton> (*editor, [] (juce::HyperlinkButton&) { return true; });
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (10, 450, 180, 17));
    EXPECT_EQ (link->getButtonText(), "kelvoaudio.com");
    EXPECT_EQ (link->getURL().getDomain(), "kelvoaudio.com");
}

// Later children are drawn on top: where the Pre-Gain and Octave rows
// overlap, the octave controls win.
TEST_F (EditorTest, ChildrenStackInTheOrderTheyWereAdded)
{
    auto editor = open();
    // The casts run from specific to general: a HyperlinkButton is also a Button, so it must be
    // caught first. Sliders are named by their maximum, and the meter shows up as "slider:1".
    // Anything else is "container" if it has children, otherwise "?".
    auto describe = [] (juce::Component* c) -> juce::String
    {
        if (auto* l = dynamic_cast<juce::Label*> (c))
            return l->getText();
        if (auto* g = dynamic_cast<juce::GroupComponent*> (c))
            return "group:" + g->getText();
        if (dynamic_cast<juce::HyperlinkButton*> (c) != nullptr)
            return "link";
        if (auto* b = dynamic_cast<juce::Button*> (c))
            return b->getButtonText().isEmpty() ? juce::String ("switch") : b->getButtonText();
        if (auto* box = dynamic_cast<juce::ComboBox*> (c))
            return "box:" + juce::String (box->getNumItems());
        if (auto* s = dynamic_cast<juce::Slider*> (c))
            return "slider:" + juce::String (s->getMaximum());
        return c->getNumChildComponents() > 0 ? "container" : "?";
    };
    // Lists direct children only, in the order of the child array, which is also the order they
    // are painted in.
    auto order = [&] (juce::Component& parent)
    {
        juce::StringArray names;
        for (auto* child : parent.getChildren())
            names.add (describe (child));
        return names.joinIntoString (", ");
    };

    // The leading "container" is the master group, not a GroupComponent, which is why it can be
    // fetched at index 0 below.
    EXPECT_EQ (order (*editor), "container, Version " KELVO_VERSION ", Port, box:128, Master, link");
    auto* masterGroup = editor->getChildComponent (0);
    EXPECT_EQ (order (*masterGroup),
               "slider:2, Octave, slider:4, Pre-Gain, group:Modulation, Quick Mode, Enable Modulation, "
               "MIDI Device, box:3, MIDI Channel, box:16, switch, 24, 12, Pitchbend Range");
    // Index 4 matches the "group:Modulation" entry of the list above.
    auto* modulationGroup = masterGroup->getChildComponent (4);
    EXPECT_EQ (order (*modulationGroup), "slider:1, Threshold, Minimum, slider:1, Maximum, slider:1");
}

TEST_F (EditorTest, FreshInstanceShowsTheDefaults)
{
    auto editor = open();
    // Lets the editor's posted updates run before its initial state is read.
    dispatchMessages();
    // The Modulation group is the only GroupComponent, so a match-all predicate finds it.
    auto* modulationGroup = findChild<juce::GroupComponent> (*editor, [] (juce::GroupComponent&) { return true; });
    auto* masterGroup = modulationGroup->getParentComponent();
    EXPECT_TRUE (masterGroup->isVisible());
    EXPECT_FALSE (modulationGroup->isVisible());
    EXPECT_TRUE (buttonWithText (*editor, "Master")->getToggleState());
    EXPECT_FALSE (buttonWithText (*editor, "Quick Mode")->getToggleState());
    EXPECT_FALSE (buttonWithText (*editor, "Enable Modulation")->getToggleState());
    EXPECT_TRUE (buttonWithText (*editor, "")->getToggleState()) << "switch on the 24 side";
    EXPECT_EQ (boxWithItem (*editor, "1", 128)->getText(), "1");
    EXPECT_EQ (boxWithItem (*editor, "1", 16)->getText(), "1");
    EXPECT_EQ (boxWithItem (*editor, "None", 3)->getText(), "None");

    // Values are rounded to two decimals and counted per value, so two sliders at 1 show up as
    // {1.0, 2}. The recursive walk reaches the nested groups, meter included: five sliders in all.
    auto sliderValues = std::map<double, int>();
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* s = dynamic_cast<juce::Slider*> (child))
                ++sliderValues[std::round (s->getValue() * 100.0) / 100.0];
            collect (*child);
        }
    };
    collect (*editor);
    // octave 0, Pre-Gain 1, threshold 0.6, minimum 0.53, maximum 1
    EXPECT_EQ (sliderValues, (std::map<double, int> { { 0.0, 1 }, { 0.53, 1 }, { 0.6, 1 }, { 1.0, 2 } }));
}

TEST_F (EditorTest, GroupsFollowTheButtonsAndTheParameters)
{
    auto editor = open();
    auto* modulationGroup = findChild<juce::GroupComponent> (*editor, [] (juce::GroupComponent&) { return true; });
    auto* masterGroup = modulationGroup->getParentComponent();
    auto* master = buttonWithText (*editor, "Master");
    auto* modulation = buttonWithText (*editor, "Enable Modulation");

    // Synchronous notification runs the listeners before the checks, so no message loop is needed.
    modulation->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (modulationGroup->isVisible());
    EXPECT_EQ (plainValue (processor, "enable_modulation"), 1.0f);

    master->setToggleState (false, juce::sendNotificationSync);
    // Turning Master back on shows both groups again, so the modulation group keeps its own state
    // while hidden along with its parent.
    EXPECT_FALSE (masterGroup->isVisible());   // the modulation controls go with it
    master->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (masterGroup->isVisible() && modulationGroup->isVisible());

    // The host moves "Master" to 0.3: the button shows off from below 0.5.
    setPlain (processor, "master", 0.3f);
    EXPECT_FALSE (master->getToggleState());
    EXPECT_FALSE (masterGroup->isVisible());
    // Modulation is turned off before Master comes back, so the master group reappears without the
    // modulation group.
    setPlain (processor, "enable_modulation", 0.0f);
    setPlain (processor, "master", 1.0f);
    EXPECT_TRUE (masterGroup->isVisible());
    EXPECT_FALSE (modulationGroup->isVisible());

    // Hiding and showing the editor re-applies the button states.
    modulationGroup->setVisible (true);
    editor->setVisible (false);
    editor->setVisible (true);
    EXPECT_FALSE (modulationGroup->isVisible());
}

TEST_F (EditorTest, DeviceBoxOpensAndClosesTheDevice)
{
    // Stored "None": the device that is open is closed just after construction.
    processor.setMidiOutputDevice ("Synth A");
    {
        auto editor = open();
        EXPECT_TRUE (processor.isExternalDeviceOpen());
        // dispatchUntil drives the message loop until the close arrives or it gives up.
        EXPECT_TRUE (dispatchUntil ([&] { return ! processor.isExternalDeviceOpen(); }));
        EXPECT_EQ (devices->openCount(), 1);

        auto* box = boxWithItem (*editor, "None", 3);
        // By the k + 2 rule, ID 3 is the second device, so identifier "b" is opened and the
        // parameter stores the ID itself.
        box->setSelectedId (3, juce::sendNotificationSync);   // "Synth B"
        EXPECT_EQ (devices->openCount(), 2);
        EXPECT_EQ (devices->opened().back()->identifier, "b");
        EXPECT_EQ (plainValue (processor, "midiDevice"), 3.0f);
        box->setSelectedId (3, juce::sendNotificationSync);   // the same entry: no call
        EXPECT_EQ (devices->openCount(), 2);

        // Channel and port changes only change their parameters.
        boxWithItem (*editor, "1", 16)->setSelectedId (7, juce::sendNotificationSync);
        // The port parameter takes the ID minus one (12 gives 11), while the channel takes the ID
        // as is (7 gives 7).
        boxWithItem (*editor, "1", 128)->setSelectedId (12, juce::sendNotificationSync);
        EXPECT_EQ (plainValue (processor, "midiChannel"), 7.0f);
        EXPECT_EQ (plainValue (processor, "port_combobox"), 11.0f);
        EXPECT_EQ (devices->openCount(), 2);
    }

    // Stored device: opened once, during construction.
    processor.closeMidiOutputDevice();
    auto editor = open();
    EXPECT_EQ (devices->openCount(), 3);
    dispatchMessages();
    EXPECT_EQ (devices->openCount(), 3);
    EXPECT_TRUE (processor.isExternalDeviceOpen());
}

// The meter follows the processor's level through the editor's 100 Hz timer.
TEST_F (EditorTest, MeterFollowsTheInputLevel)
{
    // Modulation is on and the processor prepared before processing starts.
    setPlain (processor, "enable_modulation", 1.0f);
    processor.prepareToPlay (44100.0, 512);
    auto editor = open();
    auto* meter = findChild<LevelMonitor> (*editor, [] (LevelMonitor&) { return true; });
    ASSERT_NE (meter, nullptr);

    juce::AudioBuffer<float> buffer (1, 512);
    juce::MidiBuffer midi;
    // Eight blocks of 512 samples of a 220 Hz sine at amplitude 0.5. The phase runs on across
    // blocks because the sample index is b * 512 + i.
    for (int b = 0; b < 8; ++b)
    {
        for (int i = 0; i < 512; ++i)
            buffer.setSample (
                0, i,
                0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) (b * 512 + i) / 44100.0f));
        processor.processBlock (buffer, midi);
    }
    ASSERT_GT (processor.getLevel(), 0.3f);
    // Exact equality: the timer must hand the processor's level to the meter unchanged.
    EXPECT_TRUE (dispatchUntil ([&] { return meter->meterLevel == processor.getLevel(); }));
}

TEST_F (EditorTest, TypefaceIsParsedOnceAndSharedByEditors)
{
    // Both editors come from one processor. Labels in different editors share the typeface object
    // by pointer, while their heights differ: 18 for Octave, 16 for Port.
    auto first = open();
    auto second = open();
    auto* a = labelWithText (*first, "Octave");
    auto* b = labelWithText (*second, "Port");
    ASSERT_TRUE (a != nullptr && b != nullptr);
    EXPECT_EQ (a->getFont().getTypefacePtr().get(), b->getFont().getTypefacePtr().get());
    EXPECT_EQ (a->getFont().getTypefaceName(), "Audiowide");
    EXPECT_FLOAT_EQ (a->getFont().getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (b->getFont().getHeight(), 16.0f);
}

// The whole window, rendered off-screen; saved in the build folder for a look.
TEST_F (EditorTest, RendersTheWindow)
{
    // Modulation is enabled so that its group is drawn in the snapshot.
    setPlain (processor, "enable_modulation", 1.0f);
    auto editor = open();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 900);

    // The dark band behind the controls, and the background's bands.
    EXPECT_EQ (image.getPixelAt (450, 300).getRed(), 40);
    EXPECT_NE (image.getPixelAt (450, 20), image.getPixelAt (450, 300));
    // The switch is on: its white knob sits at x 36..44 of the switch (168, 286 in the window).
    EXPECT_EQ (image.getPixelAt (168 + 40, 240 + 46 + 12), juce::Colours::white);

    juce::FileOutputStream out (juce::File (KELVO_EDITOR_SNAPSHOT));
    // An existing file is overwritten from the start and cut, so no bytes from an earlier, longer
    // snapshot are left behind.
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

//==============================================================================
struct MeterCase
{
    // Levels above 1 are drawn as 1, as the 2.0 case shows.
    float level;
    float threshold;   // 0..1 of the track
    int green, lime;   // expected pixel lengths
};

// The parameterised fixture needs no state of its own.
class MeterTest : public ::testing::TestWithParam<MeterCase>
{};

// A 200-pixel track at x = 10: green to the thumb, lime beyond it, the track colour after.
TEST_P (MeterTest, BarSplitsAtTheThumb)
{
    const auto c = GetParam();
    LevelMonitorLookAndFeel lookAndFeel;
    LevelMonitor meter;
    meter.setLookAndFeel (&lookAndFeel);
    meter.meterLevel = c.level;

    juce::Image image (juce::Image::ARGB, 240, 24, true);
    {
        juce::Graphics g (image);
        // The thumb sits at 10 + 200 × threshold, which is 130 for a threshold of 0.6.
        lookAndFeel.drawLinearSlider (g, 10, 0, 200, 24, 10.0f + 200.0f * c.threshold, 10.0f, 210.0f,
                                      juce::Slider::LinearHorizontal, meter);
    }
    meter.setLookAndFeel (nullptr);

    const auto green = juce::Colour (0xff2aa557), lime = juce::Colour (0xffcdf22b);
    const auto track = meter.findColour (juce::Slider::trackColourId, false);
    const float thumbX = 10.0f + 200.0f * c.threshold;
    // The bar starts 3 px left of the track, at x 7. With level 0.8 and threshold 0.6, green fills
    // 0.6 × 200 = 120 px (x 7..126) and lime the next 0.2 × 200 = 40 px (x 127..166). From x 167
    // the track colour shows.
    for (int px = 7; px < 213; ++px)
    {
        // Skips a 15-pixel window centred on the thumb.
        if (std::abs ((float) px - thumbX) <= 7.0f)
            continue;   // the thumb is drawn on top
        const auto expected = px < 7 + c.green ? green : px < 7 + c.green + c.lime ? lime : track;
        ASSERT_EQ (image.getPixelAt (px, 2), expected) << "x " << px;
    }
}

INSTANTIATE_TEST_SUITE_P (Levels, MeterTest,
                          ::testing::Values (MeterCase { 0.8f, 0.6f, 120, 40 }, MeterCase { 0.5f, 0.6f, 100, 0 },
                                             MeterCase { 2.0f, 0.6f, 120, 80 },   // above 1: drawn as 1
                                             MeterCase { 0.0f, 0.6f, 0, 0 },
                                             MeterCase { 0.5f, 0.0f, 0, 100 },    // thumb far left: all lime
                                             MeterCase { 0.9f, 1.0f, 180, 0 }),   // thumb far right: all green
                          [] (const auto& row)
                          { return caseName ("level", row.param.level, "_threshold", row.param.threshold); });

TEST (LevelMonitor, UpdateStoresChangesOnly)
{
    LevelMonitor meter;
    meter.update (0.5f);
    EXPECT_EQ (meter.meterLevel, 0.5f);
    // NaN is stored too, and the next update still replaces it.
    meter.update (std::nanf (""));
    EXPECT_TRUE (std::isnan (meter.meterLevel));
    meter.update (0.25f);
    EXPECT_EQ (meter.meterLevel, 0.25f);
}

TEST (Switch, KnobLeftWhenOffRightWhenOn)
{
    // For each state the switch is drawn straight into a 50 × 24 image, with no parent and neither
    // highlighted nor pressed. The knob's centre is at x 40 when on and x 10 when off, with dark
    // grey at the other end. It is white from y 7, and white does not reach centre − 5.
    SwitchLookAndFeel lookAndFeel;
    for (const bool on : { false, true })
    {
        juce::ToggleButton button;
        button.setSize (50, 24);
        button.setToggleState (on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 50, 24, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawToggleButton (g, button, false, false);
        }
        const int knobCentre = on ? 40 : 10;
        const int otherEnd = on ? 10 : 40;
        EXPECT_EQ (image.getPixelAt (knobCentre, 12), juce::Colours::white) << on;
        EXPECT_EQ (image.getPixelAt (otherEnd, 12), juce::Colours::darkgrey) << on;
        EXPECT_EQ (image.getPixelAt (knobCentre, 7), juce::Colours::white) << "the knob is 12 high";
        EXPECT_NE (image.getPixelAt (knobCentre - 5, 12), juce::Colours::white) << "and only 8 wide";
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0) << "nothing outside the body";
    }
}

TEST (SnapSlider, TruncatesTowardZero)
{
    SnapSlider slider;
    // Truncation toward zero turns -2.7 into -2, where rounding down would give -3.
    EXPECT_EQ (slider.snapValue (2.7, juce::Slider::absoluteDrag), 2.0);
    EXPECT_EQ (slider.snapValue (-2.7, juce::Slider::absoluteDrag), -2.0);
}

//==============================================================================
// The generator, on the tests' own set: names, sizes, terminators, lookups.
TEST (Resources, NamesSizesAndTerminators)
{
    // One row per generated resource: its symbol name, its file name, the folder the file lives
    // in, its size and data, and how many zero bytes must follow the data.
    struct Entry
    {
        const char* name;
        const char* file;
        const char* folder;
        int size;
        const char* data;
        int zeros;
    };
    const Entry entries[] = { { "todo_txt", "todo.txt", KELVO_TEST_RESOURCES_DIR, TestResources::todo_txtSize,
                                TestResources::todo_txt, 1 },
                              { "background_png", "background.png", KELVO_RESOURCES_DIR,
                                TestResources::background_pngSize, TestResources::background_png, 2 },
                              { "AudiowideRegular_ttf", "Audiowide-Regular.ttf", KELVO_RESOURCES_DIR,
                                TestResources::AudiowideRegular_ttfSize, TestResources::AudiowideRegular_ttf, 2 } };

    ASSERT_EQ (TestResources::namedResourceListSize, 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto& e = entries[i];
        EXPECT_STREQ (TestResources::namedResourceList[i], e.name);
        EXPECT_STREQ (TestResources::originalFilenames[i], e.file);
        int size = -1;
        // size starts at -1 so the test can tell that the lookup wrote it.
        EXPECT_EQ (TestResources::getNamedResource (e.name, size), e.data);
        EXPECT_EQ (size, e.size);
        EXPECT_STREQ (TestResources::getNamedResourceOriginalFilename (e.name), e.file);
        // Lookups take the symbol name only; the original file name finds nothing.
        EXPECT_EQ (TestResources::getNamedResourceOriginalFilename (e.file), nullptr);
        // The bytes past the end must read as zero: one for the text file, two for each binary.
        for (int z = 0; z < e.zeros; ++z)
            EXPECT_EQ (e.data[e.size + z], 0) << e.name;

        juce::MemoryBlock onDisk;
        // The embedded bytes must match the file on disk byte for byte.
        ASSERT_TRUE (juce::File (e.folder).getChildFile (e.file).loadFileAsData (onDisk));
        EXPECT_EQ (onDisk, juce::MemoryBlock (e.data, (size_t) e.size)) << e.name;
    }

    // An unknown name, an empty name or a null name each return null and set size to 0.
    int size = -1;
    EXPECT_EQ (TestResources::getNamedResource ("background.png", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (TestResources::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (TestResources::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    // Bytes of 0x80 and above enter the hash as negative numbers: "todo_t~"
    // followed by 0xBA (-70 as a signed byte) hashes exactly like "todo_txt"
    // ('~' is 6 above 'x', and 6 x 31 - 70 = 116 = 't'), so it finds the
    // note; read as 186 it would find nothing.
    const char signedTwin[] = { 't', 'o', 'd', 'o', '_', 't', '~', (char) 0xBA, 0 };
    size = -1;
    EXPECT_EQ (TestResources::getNamedResource (signedTwin, size), TestResources::todo_txt);
    EXPECT_EQ (size, TestResources::todo_txtSize);
    EXPECT_EQ (TestResources::getNamedResourceOriginalFilename (signedTwin), nullptr)
        << "names are compared, not hashed";

    // The text file keeps its CR LF line ends.
    EXPECT_NE (std::string (TestResources::todo_txt).find ("\r\n"), std::string::npos);
}

// The plug-in carries its artwork and its font, nothing else; the artwork is
// an opaque 900 x 600 PNG.
TEST (Resources, ThePlugInCarriesItsArtworkAndFont)
{
    // Exactly two resources, in this order, are embedded in the plug-in.
    ASSERT_EQ (BinaryData::namedResourceListSize, 2);
    EXPECT_STREQ (BinaryData::originalFilenames[0], "background.png");
    EXPECT_STREQ (BinaryData::originalFilenames[1], "Audiowide-Regular.ttf");

    const auto image = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    EXPECT_EQ (image.getWidth(), 900);
    EXPECT_EQ (image.getHeight(), 600);
    // Opacity is sampled on a 7-pixel grid, which is 129 × 86 points. The ASSERT stops at the
    // first transparent pixel.
    for (int y = 0; y < 600; y += 7)
        for (int x = 0; x < 900; x += 7)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255);
}
}
