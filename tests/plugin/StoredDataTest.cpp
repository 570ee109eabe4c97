// What the framework reads back from stored data that came from outside (a
// saved project's private block, a base64 state in an LV2 project or the
// app's settings): damaged counts, lengths and nesting must end the read
// promptly, never loop, allocate or recurse as far as they claim.
#include "Watchdog.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr int hugeCount = 0x7fffffff;

juce::MemoryBlock bytesOf (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    juce::MemoryOutputStream out;
    write (out);
    return out.getMemoryBlock();
}

// var markers as the framework writes them.
constexpr int binaryMarker = 8;
constexpr int arrayMarker = 7;

struct DamagedTree
{
    const char* name;
    std::function<void (juce::MemoryOutputStream&)> write;
};

class StoredTree : public ::testing::TestWithParam<DamagedTree>
{};

TEST_P (StoredTree, DamagedCountsEndTheReadPromptly)
{
    const auto data = bytesOf (GetParam().write);
    juce::ValueTree tree;
    kelvo::testing::finishesOrFail (GetParam().name,
                                    [&] { tree = juce::ValueTree::readFromData (data.getData(), data.getSize()); });
    EXPECT_TRUE (tree.hasType ("State")) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (Damages, StoredTree,
                          ::testing::Values (DamagedTree { "PropertyCountBeyondTheData",
                                                           [] (juce::MemoryOutputStream& out)
                                                           {
                                                               out.writeString ("State");
                                                               out.writeCompressedInt (hugeCount);
                                                           } },
                                             DamagedTree { "ChildCountBeyondTheData",
                                                           [] (juce::MemoryOutputStream& out)
                                                           {
                                                               out.writeString ("State");
                                                               out.writeCompressedInt (0);
                                                               out.writeCompressedInt (hugeCount);
                                                               out.writeString ("Child");
                                                           } },
                                             // Deeper than any stack: one child in each, 200,000 levels down.
                                             DamagedTree { "NestingDeeperThanAnyStack",
                                                           [] (juce::MemoryOutputStream& out)
                                                           {
                                                               out.writeString ("State");
                                                               for (int level = 0; level < 200000; ++level)
                                                               {
                                                                   out.writeCompressedInt (0);
                                                                   out.writeCompressedInt (1);
                                                                   out.writeString ("c");
                                                               }
                                                           } },
                                             DamagedTree { "BinaryLongerThanTheData",
                                                           [] (juce::MemoryOutputStream& out)
                                                           {
                                                               out.writeString ("State");
                                                               out.writeCompressedInt (1);
                                                               out.writeString ("blob");
                                                               out.writeCompressedInt (hugeCount);
                                                               out.writeByte (binaryMarker);
                                                               out.writeString ("a few bytes");
                                                               out.writeCompressedInt (0);
                                                           } },
                                             DamagedTree { "ArrayCountBeyondTheData",
                                                           [] (juce::MemoryOutputStream& out)
                                                           {
                                                               out.writeString ("State");
                                                               out.writeCompressedInt (1);
                                                               out.writeString ("list");
                                                               out.writeCompressedInt (5);
                                                               out.writeByte (arrayMarker);
                                                               out.writeCompressedInt (hugeCount);
                                                           } },
                                             DamagedTree { "ArraysNestedDeeperThanAnyStack",
                                                           [] (juce::MemoryOutputStream& out)
                                                           {
                                                               out.writeString ("State");
                                                               out.writeCompressedInt (1);
                                                               out.writeString ("list");
                                                               for (int level = 0; level < 200000; ++level)
                                                               {
                                                                   out.writeCompressedInt (5);
                                                                   out.writeByte (arrayMarker);
                                                                   out.writeCompressedInt (1);
                                                               }
                                                           } }),
                          [] (const auto& row) { return std::string (row.param.name); });

// What the framework writes, it still reads back whole: nesting, arrays and
// binary values included.
TEST (StoredTree, HonestTreesStillRoundTrip)
{
    juce::ValueTree root ("State");
    root.setProperty ("blob", juce::var (juce::MemoryBlock ("\0\1\2\3", 4)), nullptr);
    root.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    auto level = root;
    for (int depth = 0; depth < 64; ++depth)
    {
        juce::ValueTree child ("Level");
        child.setProperty ("depth", depth, nullptr);
        level.appendChild (child, nullptr);
        level = child;
    }
    juce::MemoryOutputStream out;
    root.writeToStream (out);
    const auto back = juce::ValueTree::readFromData (out.getData(), out.getDataSize());
    EXPECT_TRUE (back.isEquivalentTo (root));
}

// The framework's base64 form, "size.characters": the size comes from the
// stored text, so it may claim anything.
TEST (StoredBase64, SizeIsCheckedAgainstTheCharacters)
{
    const juce::MemoryBlock honest ("kelvo state", 11);
    juce::MemoryBlock back;
    ASSERT_TRUE (back.fromBase64Encoding (honest.toBase64Encoding()));
    EXPECT_EQ (back, honest);

    struct Case
    {
        const char* text;
        bool accepted;
    };
    for (const auto& c : { Case { "-1.AAAA", false },           // would ask for 2^64 - 1 bytes
                           Case { "2000000000.AAAA", false },   // 2 GB for three bytes' worth
                           Case { "0.", true }, Case { "3.AAAA", true },
                           // a text that is not valid UTF-8, ending in a lead
                           // byte: read as bytes, not stepped past its end
                           Case { "3.AAAA\xc2", true },
                           Case { "\xc2"
                                  "3.AAAA",
                                  true } })
    {
        juce::MemoryBlock decoded;
        kelvo::testing::finishesOrFail (c.text,
                                        [&] { EXPECT_EQ (decoded.fromBase64Encoding (c.text), c.accepted) << c.text; });
        EXPECT_LE (decoded.getSize(), 3u) << c.text;
    }
}

// XML text (a saved state, a host's project, a settings file) whose
// multi-byte sequences are broken: the parser steps over a sequence by its
// lead byte, so such text is refused rather than read past its end. Whole
// sequences parse
// as before; a continuation byte with no lead (which the parser reads as
// the end of the text) is refused as well.
// A character reference to a value UTF-8 cannot carry (past U+10FFFF, a
// surrogate) is an illegal escape and adds nothing: written out, it read
// back as another character or as the end of the text, so the text's byte
// count came out short and copies of it cut a later character in half (a
// project's base64 state then ended in a lone lead byte).
TEST (StoredXml, ReferencesOnlyToCharactersUtf8Carries)
{
    struct Case
    {
        const char* text;
        const char* content;   // as UTF-8
        bool legal;
    };
    for (const auto& c :
         { Case { "<a>x&#x10FFFF;y</a>", "x\xf4\x8f\xbf\xbfy", true }, Case { "<a>x&#233;y</a>", "x\xc3\xa9y", true },
           Case { "<a>x&#x110000;y</a>", "xy", false }, Case { "<a>x&#xFFFFFFFF;y</a>", "xy", false },
           Case { "<a>x&#xD800;y</a>", "xy", false }, Case { "<a>x&#1114112;y</a>", "xy", false } })
    {
        juce::XmlDocument document (juce::String (c.text));
        const auto element = document.getDocumentElement();
        ASSERT_NE (element, nullptr) << c.text;
        const auto text = element->getAllSubText();
        EXPECT_EQ (text, juce::String::fromUTF8 (c.content)) << c.text;
        EXPECT_EQ (text.getNumBytesAsUTF8(), std::strlen (text.toRawUTF8())) << c.text;
        EXPECT_EQ (document.getLastParseError().isEmpty(), c.legal) << c.text << ": " << document.getLastParseError();
    }
}

TEST (StoredXml, BrokenMultiByteSequencesAreRefused)
{
    struct Case
    {
        const char* text;
        bool parses;
    };
    for (const auto& c :
         { Case { "<a>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5</a>", true }, Case { "<a>\x80</a>", false },
           Case { "<a>\xc3</a>", false }, Case { "<a b=\"\xe2\x82\"/>", false }, Case { "<a></a\xf0", false },
           Case { "<a>x</a>\xf4\x8f", false } })
    {
        juce::XmlDocument document (juce::String::fromUTF8 (c.text));
        const auto element = document.getDocumentElement();
        EXPECT_EQ (element != nullptr, c.parses) << c.text << ": " << document.getLastParseError();
        if (! c.parses)
        {
            EXPECT_EQ (document.getLastParseError(), "not valid UTF-8") << c.text;
        }
    }
}

// A processing instruction inside an element's text made the parser read the
// same text block again and again, forever; it is skipped as a comment is.
TEST (StoredXml, ProcessingInstructionsInTextAreSkipped)
{
    struct Case
    {
        const char* text;
        const char* content;   // the element's text, or nullptr if it must not parse
    };
    for (const auto& c : { Case { "<a><?x?>b</a>", "b" }, Case { "<a>b<?x y?>c<!-- d -->e</a>", "bce" },
                           Case { "<a>b<?x</a>", nullptr } })
    {
        std::unique_ptr<juce::XmlElement> element;
        kelvo::testing::finishesOrFail (c.text, [&] { element = juce::parseXML (juce::String (c.text)); });
        ASSERT_EQ (element != nullptr, c.content != nullptr) << c.text;
        if (element != nullptr)
        {
            EXPECT_EQ (element->getAllSubText(), c.content) << c.text;
        }
    }
}
}
