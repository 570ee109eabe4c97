// Prints the plug-in's parameter table, one "id|name|default|min|max" line
// per parameter, so scripts check bundles against the table itself. The
// device choice's top depends on the devices at load, so its max is empty.
//   usage: kelvo-parameter-table
#include "plugin/ParameterTable.h"

#include <cstring>
#include <iostream>

int main()
{
    for (const auto& info : kelvo::parameterTable)
    {
        std::cout << info.id << '|' << info.name << '|' << info.def << '|' << info.min << '|';
        if (std::strcmp (info.id, kelvo::ParamID::midiDevice) != 0)
            std::cout << info.max;
        std::cout << '\n';
    }
    return 0;
}
