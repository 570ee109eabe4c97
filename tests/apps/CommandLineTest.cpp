// The command-line table every program parses with: what it accepts, the
// one-line errors it gives, and the help and manual page it writes.
#include "common/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using kelvo::cli::Argument;

// Ids the table gives its options; parse reports each option it finds by this id.
enum
{
    output,
    set,
    quiet
};

const kelvo::cli::Program& program()
{
    // Built once, on the first call, and shared by every test. The description holds an indented
    // example, a line starting with a dot and a backslash, which the manual-page test checks come
    // out escaped. The --set row carries a true flag, and the tests show --set accepted twice
    // while -o twice is refused.
    static const kelvo::cli::Program table {
        "prog",
        "does a thing",
        { "INPUT -o OUT" },
        "First paragraph.\n\n    prog in.wav -o out.mid\n\n.A line that would be a roff request, and a \\ backslash.",
        {
            { output, { "-o", "--output" }, "OUT", "where to write" },
            { set, { "--set" }, "ID=VALUE", "a setting", true },
            { quiet, { "--quiet" }, "", "say nothing" },
        },
        { { "Exit status", "0 or 2." } },
        { { -1, { "INPUT" }, "", "the file to read" } },
    };
    return table;
}

std::vector<Argument> parse (const std::vector<std::string>& words) { return kelvo::cli::parse (program(), words); }

TEST (CommandLine, SplitsOptionsValuesAndOperands)
{
    // Uses both spellings of an option and repeats --set and --quiet. After --, words that look
    // like options, and a lone -, are operands.
    const auto parsed = parse ({ "in.wav", "--output", "out.mid", "--set", "a=1", "--quiet", "--set", "b=2", "--quiet",
                                 "--", "--odd.wav", "-" });
    const std::vector<std::pair<int, std::string>> expected {
        { Argument::operand, "in.wav" },
        { output, "out.mid" },
        { set, "a=1" },
        { quiet, "" },
        { set, "b=2" },
        { quiet, "" },
        { Argument::operand, "--odd.wav" },
        { Argument::operand, "-" },
    };
    ASSERT_EQ (parsed.size(), expected.size());
    for (size_t i = 0; i < parsed.size(); ++i)
    {
        EXPECT_EQ (parsed[i].id, expected[i].first) << i;
        // Operands are checked by the word as given, options by their value. A valueless option
        // such as --quiet has an empty value.
        EXPECT_EQ (parsed[i].id == Argument::operand ? parsed[i].given : parsed[i].value, expected[i].second) << i;
    }
    // given keeps the spelling that was typed, --output here, not the table's first name -o.
    EXPECT_EQ (parsed[1].given, "--output") << "the option as typed, for messages";
}

TEST (CommandLine, RefusesWhatItCannotUseInOneLine)
{
    // Each row must throw UsageError with exactly this text. An empty value is refused apart from
    // a missing one, and -o followed by --output counts as one option given twice, reported as -o.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases {
        { { "--fast" }, "unknown option --fast" },
        { { "in.wav", "-o" }, "-o needs a value" },
        { { "--output", "" }, "--output needs a value, not an empty one" },
        { { "-o", "a.mid", "--output", "b.mid" }, "-o is given twice" },
    };
    for (const auto& [words, message] : cases)
    {
        try
        {
            parse (words);
            // Reached only if parse accepts the words, which fails the row.
            ADD_FAILURE() << "accepted: " << message;
        }
        catch (const kelvo::cli::UsageError& e)
        {
            EXPECT_EQ (std::string (e.what()), message);
        }
    }
}

TEST (CommandLine, HelpAndManualPageComeFromTheTable)
{
    std::ostringstream help, page;
    kelvo::cli::printHelp (program(), help);
    kelvo::cli::printManPage (program(), "1.0", "December 2026", page);

    // rfind from position 0 is a starts-with check, so the help must open with the usage line.
    EXPECT_EQ (help.str().rfind ("usage: prog INPUT -o OUT\n", 0), 0u) << help.str();
    for (const auto* entry : { "  INPUT ", "  -o, --output OUT ", "  --set ID=VALUE ", "  --quiet " })
        EXPECT_NE (help.str().find (entry), std::string::npos) << entry << "\n" << help.str();

    const auto roff = page.str();
    // The title line upper-cases the program name, gives section 1, and quotes the date and then
    // the name with the version.
    EXPECT_EQ (roff.rfind (".TH PROG 1 \"December 2026\" \"prog 1.0\"", 0), 0u) << roff;
    // Hyphens in option names are written as \- so roff keeps them as minus signs.
    EXPECT_NE (roff.find (".BI \"\\-o, \\-\\-output\" \" OUT\"\n"), std::string::npos) << roff;
    EXPECT_NE (roff.find (".nf\n.RS 4\nprog in.wav \\-o out.mid\n.RE\n.fi\n"), std::string::npos)
        << "an example as written\n"
        << roff;
    // A description line that starts with a dot gets \& in front, so roff does not read it as a
    // request. A backslash becomes \e.
    EXPECT_NE (roff.find ("\\&.A line"), std::string::npos) << "a leading dot made literal\n" << roff;
    EXPECT_NE (roff.find ("a \\e backslash"), std::string::npos) << roff;
    // Extra sections become .SH headers with upper-cased titles.
    EXPECT_NE (roff.find (".SH EXIT STATUS\n"), std::string::npos) << roff;
}
}
