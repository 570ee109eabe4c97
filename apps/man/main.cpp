// Writes a program's manual page from its own command-line table, so the
// page, --help and the parser cannot disagree (run at build time).
//   usage: kelvo-man-page PROGRAM VERSION DATE OUTPUT.1

#include "info/Program.h"
#include "render/Program.h"
#include "standalone/Program.h"

#include <fstream>
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 5)
    {
        std::cerr << "usage: kelvo-man-page PROGRAM VERSION DATE OUTPUT.1\n";
        return 2;
    }
    const std::string name = argv[1];
    for (const auto* program :
         { &kelvo::render::renderProgram(), &kelvo::info::infoProgram(), &kelvo::app::appProgram() })
    {
        if (program->name != name)
            continue;
        std::ofstream out (argv[4], std::ios::binary);
        kelvo::cli::printManPage (*program, argv[2], argv[3], out);
        out.close();
        if (! out)
        {
            std::cerr << "kelvo-man-page: cannot write '" << argv[4] << "'\n";
            return 1;
        }
        return 0;
    }
    std::cerr << "kelvo-man-page: no program called '" << name << "'\n";
    return 2;
}
