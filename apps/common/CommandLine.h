#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// A program's command line as one table: the options it takes, how it is
// called and what it does. The same table parses the arguments, prints
// --help and writes the manual page, so the three cannot disagree.
namespace kelvo::cli
{
// A mistake in how the program was called; the message is one line.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Option
{
    int id;                           // the program's own name for it
    std::vector<std::string> names;   // e.g. { "-o", "--output" }; the first is used in messages
    std::string value;                // what it takes, e.g. "OUTPUT.mid"; empty for a switch
    std::string help;                 // what it does (plain text, may be several sentences)
    bool repeatable = false;          // may be given more than once (switches always may)
};

// A further section of the manual page, e.g. { "EXIT STATUS", "..." }.
// Paragraphs are separated by blank lines; a paragraph whose lines start
// with four spaces is shown as written (an example).
struct Section
{
    std::string title;
    std::string text;
};

struct Program
{
    std::string name;                 // e.g. "kelvo-midi-render"
    std::string summary;              // one line, for the manual's NAME
    std::vector<std::string> usage;   // synopsis lines, without the name
    std::string description;          // paragraphs, as for Section::text
    std::vector<Option> options;
    std::vector<Section> sections;   // after OPTIONS
    std::vector<Option> operands;    // what is not an option (names: e.g. { "INPUT" }), listed first
};

// One parsed argument: an option (its id, and its value if it takes one)
// or, with id operand, an operand (an input file, say).
struct Argument
{
    static constexpr int operand = -1;
    int id = operand;
    std::string given;   // the option as it was typed ("--output"), or the operand
    std::string value;
};

// The option one of whose names this is, or nullptr.
const Option* findOption (const Program& program, const std::string& name);

// Splits the arguments by the table. "--" ends the options (what follows is
// operands, even if it starts with '-'); "-" is an operand. Throws
// UsageError for an unknown option, a missing or empty value, or an option
// that is not repeatable given twice.
std::vector<Argument> parse (const Program& program, const std::vector<std::string>& arguments);
std::vector<Argument> parse (const Program& program, int argc, const char* const* argv);   // argv[0] skipped

// The --help text: usage lines, then one entry per option.
void printHelp (const Program& program, std::ostream& out);

// The manual page (section 1, roff).
void printManPage (const Program& program, const std::string& version, const std::string& date, std::ostream& out);
}
