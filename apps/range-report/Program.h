#pragma once

#include "common/CommandLine.h"

// kelvo-range-report's command line: the one table its parser and --help
// are made from.
namespace kelvo::rangereport
{
const cli::Program& rangeReportProgram();
}
