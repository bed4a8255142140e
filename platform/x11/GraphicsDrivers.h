#pragma once
// The OpenGL drivers a window loaded (Mesa's DRI drivers) stay in the process
// until it ends. Mesa keeps process-wide heaps in them that it never frees
// (the executable-code heap of its vertex translation); closing the display
// would unload the driver with its globals and leave those blocks reachable
// from nowhere, which the leak checker at exit then reports.

namespace vantrel {

// Call after the last window has drawn and before the display closes.
void keepGraphicsDriversLoaded();

}  // namespace vantrel
