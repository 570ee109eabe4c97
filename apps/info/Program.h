#pragma once

#include "common/CommandLine.h"

// kelvo-midi-info's command line: the one table its parser, --help and its
// manual page are made from.
namespace kelvo::info
{
enum OptionId
{
    helpOption
};

const cli::Program& infoProgram();
}
