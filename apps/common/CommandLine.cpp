/*
 * Turns one Program table into three outputs: parsed arguments, --help text and a roff manual
 * page. parse walks the argument list once, looking up each dash-word with findOption and
 * collecting operands and option values as Arguments, while it tracks which value-taking options
 * it has already seen. printHelp and printManPage both list entriesOf, which puts the operands
 * before the options. Help wraps text with fill; the manual passes each piece of table text
 * through roff and splits description and section text with paragraphs, setting example paragraphs
 * unfilled. The helpers keep no state between calls, so the three outputs can be produced in any
 * order.
 */
#include "common/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace kelvo::cli
{
namespace
{
    // Puts `between` only between words, never before the first: { "-h", "--help" } with ", "
    // gives "-h, --help", and an empty list gives "".
    std::string join (const std::vector<std::string>& words, const std::string& between)
    {
        std::string joined;
        for (const auto& word : words)
            joined += (joined.empty() ? "" : between) + word;
        return joined;
    }

    // Paragraphs are separated by blank lines.
    std::vector<std::string> paragraphs (const std::string& text)
    {
        std::vector<std::string> found;
        std::istringstream lines (text);
        std::string line, current;
        while (std::getline (lines, line))
        {
            // A blank line closes the current paragraph. Runs of blank lines add no empty
            // paragraphs, because only a non-empty `current` is pushed. A line holding only spaces
            // is not empty and stays in the paragraph.
            if (line.empty())
            {
                if (! current.empty())
                    found.push_back (current);
                current.clear();
                continue;
            }
            current += (current.empty() ? "" : "\n") + line;
        }
        // The last paragraph has no blank line after it, so it is flushed here.
        if (! current.empty())
            found.push_back (current);
        return found;
    }

    // Words filled into lines of at most `width` characters, each but the
    // first indented by `indent` spaces.
    std::string fill (const std::string& text, size_t firstColumn, size_t indent, size_t width)
    {
        std::istringstream words (text);
        std::string word, filled;
        // Starts at firstColumn because the caller has already written that many characters on the
        // first line. Splitting with >> also folds runs of spaces and newlines in the text into
        // single spaces.
        size_t column = firstColumn;
        bool lineEmpty = true;
        while (words >> word)
        {
            // Wraps before a word that would pass `width`, counting its leading space. For
            // example, at column 95 the word "value" needs 95 + 1 + 5 = 101 > 100, so it moves to
            // a new line at column `indent`. A word at the start of a line is placed even if it is
            // longer than `width`, so no word is split or dropped.
            if (! lineEmpty && column + 1 + word.size() > width)
            {
                filled += "\n" + std::string (indent, ' ');
                column = indent;
                lineEmpty = true;
            }
            if (! lineEmpty)
            {
                filled += ' ';
                ++column;
            }
            filled += word;
            column += word.size();
            lineEmpty = false;
        }
        return filled;
    }

    // Text for roff: backslashes and minus signs escaped, and a line that
    // would start with a control character made literal.
    std::string roff (const std::string& text)
    {
        std::string escaped;
        bool lineStart = true;
        for (const char c : text)
        {
            // roff reads a '.' or '\'' at the start of a line as a request; the zero-width "\&"
            // makes the line plain text. lineStart is true for the first character and after each
            // newline.
            if (lineStart && (c == '.' || c == '\''))
                escaped += "\\&";
            // "\e" prints a backslash, and "\-" prints a real minus rather than a hyphen, so names
            // such as --help come out as they are typed.
            if (c == '\\')
                escaped += "\\e";
            else if (c == '-')
                escaped += "\\-";
            else
                escaped += c;
            lineStart = c == '\n';
        }
        return escaped;
    }

    // What --help and the manual page list: the operands, then the options.
    std::vector<Option> entriesOf (const Program& program)
    {
        // A copy, so the operands come first without changing the table.
        auto entries = program.operands;
        entries.insert (entries.end(), program.options.begin(), program.options.end());
        return entries;
    }

    // rfind from position 0 only tests the start, so a paragraph is an example when its first line
    // begins with four spaces.
    bool isExample (const std::string& paragraph) { return paragraph.rfind ("    ", 0) == 0; }

    void writeParagraphs (const std::string& text, std::ostream& out)
    {
        for (const auto& paragraph : paragraphs (text))
        {
            if (isExample (paragraph))
            {
                // .nf turns filling off so the example keeps its line breaks, .RS 4 indents it,
                // and .RE and .fi undo both afterwards.
                out << ".PP\n.nf\n.RS 4\n";
                std::istringstream lines (paragraph);
                std::string line;
                while (std::getline (lines, line))
                    out << roff (line.substr (std::min<size_t> (4, line.size()))) << "\n";
                out << ".RE\n.fi\n";
            }
            else
            {
                // The paragraph's inner newlines are kept; roff fills the lines into one block.
                out << ".PP\n" << roff (paragraph) << "\n";
            }
        }
    }

    std::string upper (std::string text)
    {
        // The lambda takes unsigned char because std::toupper is undefined for negative values
        // other than EOF.
        std::transform (text.begin(), text.end(), text.begin(),
                        [] (unsigned char c) { return (char) std::toupper (c); });
        return text;
    }
}

// Searches only the options, not the operands, and compares whole names. The first match in table
// order wins, so "--output=x" is not found.
const Option* findOption (const Program& program, const std::string& name)
{
    for (const auto& option : program.options)
        if (std::find (option.names.begin(), option.names.end(), name) != option.names.end())
            return &option;
    return nullptr;
}

std::vector<Argument> parse (const Program& program, int argc, const char* const* argv)
{
    // Skips argv[0] when argc is at least 1; with argc 0 the range is empty.
    return parse (program, std::vector<std::string> (argv + std::min (argc, 1), argv + argc));
}

std::vector<Argument> parse (const Program& program, const std::vector<std::string>& arguments)
{
    std::vector<Argument> parsed;
    // Ids of the non-repeatable value-taking options seen so far. Switches are never recorded, so
    // a repeated switch passes.
    std::set<int> given;
    bool onlyOperands = false;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& arg = arguments[i];
        // An argument that does not start with '-', as well as "-" and "", is an operand, and so
        // is everything after "--". A combined "-ho" is looked up whole and fails as unknown.
        if (onlyOperands || arg == "-" || arg.empty() || arg[0] != '-')
        {
            parsed.push_back ({ Argument::operand, arg, {} });
            continue;
        }
        // The first "--" is not recorded. A later "--" becomes an operand, because onlyOperands is
        // tested first.
        if (arg == "--")
        {
            onlyOperands = true;
            continue;
        }
        const auto* option = findOption (program, arg);
        if (option == nullptr)
            throw UsageError ("unknown option " + arg);
        const bool takesValue = ! option->value.empty();
        // The repeat is caught before the value is read, so "-o a -o b" fails on the second -o.
        if (takesValue && ! option->repeatable && ! given.insert (option->id).second)
            throw UsageError (option->names.front() + " is given twice");
        Argument argument { option->id, arg, {} };
        if (takesValue)
        {
            // The value is the next argument exactly as given, even if it starts with '-': "-o
            // --help" makes "--help" the value.
            if (i + 1 >= arguments.size())
                throw UsageError (arg + " needs a value");
            argument.value = arguments[++i];
            if (argument.value.empty())
                throw UsageError (arg + " needs a value, not an empty one");
        }
        parsed.push_back (argument);
    }
    return parsed;
}

void printHelp (const Program& program, std::ostream& out)
{
    // Help text starts at column 26 and wraps at 100 characters.
    constexpr size_t textColumn = 26, width = 100;
    for (size_t i = 0; i < program.usage.size(); ++i)
        out << (i == 0 ? "usage: " : "       ") << program.name << (program.usage[i].empty() ? "" : " ")
            << program.usage[i] << "\n";
    for (const auto& option : entriesOf (program))
    {
        auto left = "  " + join (option.names, ", ") + (option.value.empty() ? "" : " " + option.value);
        // At least two spaces must separate the names from the help. "  -o, --output OUTPUT.mid"
        // is 25 characters, and 25 + 2 > 26, so its help starts on the next line at column 26. "
        // -h, --help" (12 characters) is padded with 14 spaces instead.
        if (left.size() + 2 > textColumn)
            left += "\n" + std::string (textColumn, ' ');
        else
            left += std::string (textColumn - left.size(), ' ');
        out << left << fill (option.help, textColumn, textColumn, width) << "\n";
    }
}

void printManPage (const Program& program, const std::string& version, const std::string& date, std::ostream& out)
{
    // The .TH header quotes its date and source fields, so spaces inside them stay in one field;
    // the title is the upper-cased name.
    out << ".TH " << roff (upper (program.name)) << " 1 \"" << date << "\" \"" << roff (program.name + " " + version)
        << "\" \"User Commands\"\n";
    // The NAME line takes the usual "name \- summary" form.
    out << ".SH NAME\n" << roff (program.name) << " \\- " << roff (program.summary) << "\n";
    out << ".SH SYNOPSIS\n";
    for (size_t i = 0; i < program.usage.size(); ++i)
    {
        // .br starts each further synopsis line on a line of its own; each line begins with the
        // name in bold.
        out << (i == 0 ? "" : ".br\n") << ".B " << roff (program.name) << "\n";
        if (! program.usage[i].empty())
            out << roff (program.usage[i]) << "\n";
    }
    out << ".SH DESCRIPTION\n";
    writeParagraphs (program.description, out);
    out << ".SH OPTIONS\n";
    for (const auto& option : entriesOf (program))
    {
        // The tag is one line: the names in bold, the value in italics.
        out << ".TP\n";
        // .TP takes the next line as the tag. .BI alternates bold and italic between its quoted
        // arguments, and the space inside the second quotes keeps the value apart from the names.
        if (option.value.empty())
            out << ".B \"" << roff (join (option.names, ", ")) << "\"\n";
        else
            out << ".BI \"" << roff (join (option.names, ", ")) << "\" \" " << roff (option.value) << "\"\n";
        out << roff (option.help) << "\n";
    }
    // Extra sections follow OPTIONS in table order, with upper-cased titles.
    for (const auto& section : program.sections)
    {
        out << ".SH " << roff (upper (section.title)) << "\n";
        writeParagraphs (section.text, out);
    }
}
}
