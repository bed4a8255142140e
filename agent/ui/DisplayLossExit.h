#pragma once
// The program's end when its X display goes away (the server ended, as
// Control+C in the terminal that started a virtual display ends it): a line
// that says so, then the process ends at once with status 1. What the agent
// keeps on disk is written whole or not at all, so it stays as a quit leaves
// it; the teardown that exit() would run under threads still at work is left
// to the kernel.

namespace vantrel {

// After the application object exists (its connection is open).
void endProcessWhenDisplayGoes();

}  // namespace vantrel
