#pragma once
// The recovery lock serializes every process that touches the update state:
// a flock on the serialization namespace directory, then one on
// "transaction-recovery.lock" in the Updates folder (released in reverse).
// Writers take both exclusively; read-only observers take non-blocking
// shared locks. A held lock retains the opened Updates folder and proves,
// before and after each piece of work, that nothing was replaced.
//
// The generation fence "transaction-generation.fence" is held by the
// processes of one helper generation; recovery stops an interrupted
// generation through it before touching that generation's state.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "agent/update/DirectoryMutationMonitor.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/ProcessIdentity.h"
#include "agent/update/SecureDirectory.h"
#include "agent/update/TransactionRecords.h"
#include "core/concurrency/Clock.h"

namespace vantrel {

class MacAgentUpdateRecoveryLock {
 public:
  using Configuration = MacAgentUpdateInstaller::Configuration;

  struct ObservationResult {
    enum class Kind { absent, busy, observing };
    Kind kind = Kind::absent;
    std::unique_ptr<MacAgentUpdateRecoveryLock> lock;  // observing
  };

  static std::string serializationNamespaceURL(const Configuration& configuration);
  static std::unique_ptr<MacAgentUpdateSecureDirectory> openSerializationNamespace(const Configuration& configuration,
                                                                                   bool create);
  static std::unique_ptr<MacAgentUpdateSecureDirectory> openRecoveryDirectory(const Configuration& configuration,
                                                                              bool create, bool requireInitialized);
  static void createInitializationAnchor(const MacAgentUpdateSecureDirectory& serializationNamespace);

  // Exclusive: absent when another process holds it and `wait` is false.
  static std::unique_ptr<MacAgentUpdateRecoveryLock> acquire(const Configuration& configuration, bool create,
                                                             bool wait);
  // Shared, never waiting. `probe` runs once while the Updates folder is proved.
  static ObservationResult observe(const Configuration& configuration, const std::function<void()>& probe = {});

  ~MacAgentUpdateRecoveryLock();
  MacAgentUpdateRecoveryLock(const MacAgentUpdateRecoveryLock&) = delete;
  MacAgentUpdateRecoveryLock& operator=(const MacAgentUpdateRecoveryLock&) = delete;

  // Runs `body` with the retained Updates folder between two revalidations.
  template <class Body>
  auto withRetainedRecoveryDirectory(Body&& body) {
    return runRetained(std::forward<Body>(body), "The updater recovery directory was not retained.");
  }
  template <class Body>
  auto withRetainedObservation(Body&& body) {
    return runRetained(std::forward<Body>(body), "The updater observation directory was not retained.");
  }

 private:
  MacAgentUpdateRecoveryLock() = default;
  void retainNamespace(std::unique_ptr<MacAgentUpdateSecureDirectory> space);
  void retainUpdatesFolder(std::unique_ptr<MacAgentUpdateSecureDirectory> updates, bool watchesContents);
  void revalidateNamespace() const;
  void revalidateUpdatesFolder() const;
  MacAgentUpdateSecureDirectory::AnchoredEntrySnapshot proveLockFile() const;
  void bindLockFile(const MacAgentUpdateSecureDirectory::AnchoredEntrySnapshot& bound, bool wholeDirectory);
  void revalidateRetained() const;
  void runRetainedBody(const std::function<void(const MacAgentUpdateSecureDirectory&)>& body,
                       const char* notRetainedMessage);

  template <class Body>
  auto runRetained(Body&& body, const char* notRetainedMessage) {
    using Result = std::invoke_result_t<Body, const MacAgentUpdateSecureDirectory&>;
    if constexpr (std::is_void_v<Result>) {
      runRetainedBody([&](const MacAgentUpdateSecureDirectory& directory) { body(directory); }, notRetainedMessage);
    } else {
      std::optional<Result> result;
      runRetainedBody([&](const MacAgentUpdateSecureDirectory& directory) { result.emplace(body(directory)); },
                      notRetainedMessage);
      return std::move(*result);
    }
  }

  FileDescriptor lockFile_;  // absent when an observation found no lock file
  std::unique_ptr<MacAgentUpdateSecureDirectory> serializationDirectory_;
  MacAgentUpdateBoundedFileMetadata serializationDirectorySnapshot_;
  std::unique_ptr<MacAgentUpdateDirectoryMutationMonitor> serializationMutationMonitor_;
  std::unique_ptr<MacAgentUpdateSecureDirectory> anchoredDirectory_;
  std::unique_ptr<MacAgentUpdateDirectoryMutationMonitor> directoryMutationMonitor_;
  std::function<void()> requireAnchoredEntry_;
};

void verifyGenerationFenceIdentity(int fence, const MacAgentUpdateTransactionOwner& owner);

// How long stopping a generation waits, and how it waits.
struct MacAgentUpdateGenerationStopTiming {
  std::chrono::milliseconds terminateGrace{2000};
  std::chrono::milliseconds killGrace{5000};
  // flock has no deadline: the fence is tried again every 20 ms until the
  // grace ends, the spacing the update protocol gives.
  std::chrono::milliseconds pollInterval{20};
  const Clock* clock = &SystemClock::shared();
  Sleeper* sleeper = nullptr;  // a test's; null: the thread's own timer
};

using MacAgentUpdateProcessInspector =
    std::function<MacAgentUpdateProcessInspection(const MacAgentUpdateProcessIdentity&)>;

// Ends a helper generation that may still hold the fence: nothing when the
// fence is free; otherwise SIGTERM, then SIGKILL, to the exact claimed
// process group, each followed by a bounded wait for the fence.
void stopInterruptedUpdateGeneration(const MacAgentUpdateTransactionOwner& owner,
                                     const std::optional<MacAgentUpdateHelperStartClaim>& claim,
                                     const MacAgentUpdateSecureDirectory& directory,
                                     const MacAgentUpdateProcessInspector& inspect,
                                     const MacAgentUpdateGenerationStopTiming& timing = {});

}  // namespace vantrel
