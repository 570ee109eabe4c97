#pragma once

#include "common/CommandLine.h"

// kelvo-midi's command line: the one table its parser, --help and its
// manual page are made from.
namespace kelvo::app
{
enum OptionId
{
    headlessOption,
    inputOption,
    midiToOption,
    stateOption,
    setOption,
    helpOption
};

const cli::Program& appProgram();
}
