#pragma once
// Whether this process runs under the test framework. Stores refuse the
// owner's real credentials (production folders, keychain) when it does.

namespace vantrel::VantrelTestProcess {

// True once the test framework has registered itself in this process.
// Read afresh on every call.
bool isRunningTests();

// Called by the test framework's entry point, never by the product.
void registerTestFramework();

}  // namespace vantrel::VantrelTestProcess
