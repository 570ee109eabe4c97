#pragma once

#include <cctype>
#include <sstream>
#include <string>

// A parameterised case's name built from its values, so a failure says
// which row failed: caseName ("f", 440.0, "_octave", -1) is "f440_octave_minus1".
// GoogleTest takes letters, digits and underscores only.
template <typename... Parts>
std::string caseName (const Parts&... parts)
{
    std::ostringstream text;
    (text << ... << parts);
    std::string name;
    for (const char c : text.str())
    {
        if (c == '-')
            name += "minus";
        else if (c == '.')
            name += 'p';
        else if (std::isalnum (static_cast<unsigned char> (c)) || c == '_')
            name += c;
        else
            name += '_';
    }
    return name;
}
