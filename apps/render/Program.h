#pragma once

#include "common/CommandLine.h"

// kelvo-midi-render's command line: the one table its parser, --help and
// its manual page are made from.
namespace kelvo::render
{
enum OptionId
{
    outputOption,
    jobsOption,
    liveOption,
    notesOption,
    bendsOption,
    noControllersOption,
    bpmOption,
    blockOption,
    setOption,
    pluginOption,
    csvOption,
    pngOption,
    pngDirOption,
    printNotesOption,
    quietOption,
    versionOption,
    helpOption
};

const cli::Program& renderProgram();
}
