#pragma once
// Screen capture and video encoding run below the main actor and the network
// threads: a pointer move waiting behind an encode is felt at once, a frame
// a millisecond late is not.

namespace vantrel {
class IoRuntime;
}

namespace vantrel::media {

// How much nicer than the process's main thread media threads run.
inline constexpr int kMediaNiceIncrement = 8;

// Lowers the calling thread's scheduling priority to the main thread's nice
// value plus kMediaNiceIncrement (at most 19); never raises it. Threads the
// caller creates afterwards (a codec's workers) inherit it.
void lowerCurrentThreadToMediaPriority();

// Makes every thread `runtime` starts from then on lower itself so first.
void runAtMediaPriority(IoRuntime& runtime);

}  // namespace vantrel::media
