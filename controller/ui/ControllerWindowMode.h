#pragma once
// The controller window mode of the shipped program (--show-controller-window):
// until its screens exist it builds the controller model through the one
// assembly, bootstraps it, takes setup links given on the command line, and
// reports what the model finds as status lines on standard output.

#include <string>
#include <vector>

#include "core/concurrency/MainExecutor.h"

namespace vantrel {

// Runs inside an existing Qt application until it quits; returns its exit code.
int runControllerWindowMode(MainExecutor& main, const std::vector<std::string>& urls);

}  // namespace vantrel
