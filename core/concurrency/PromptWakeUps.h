#pragma once
// Threads that carry input ask the scheduler for a short time slice. On a
// busy core the scheduler (EEVDF, Linux 6.12 on) then runs such a thread as
// soon as it wakes, instead of after the running thread's slice of a few
// milliseconds; its priority and its share of the core stay as they were.

namespace vantrel {

// For the calling thread, keeping its nice value. An older kernel ignores
// the slice; a refusal leaves the thread as it was, which only costs latency.
void preferPromptWakeUps();

// Back to the scheduler's default slice (a pooled thread that goes on to
// other work).
void resetWakeUpPreference();

}  // namespace vantrel
