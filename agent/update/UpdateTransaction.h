#pragma once
// What the completion helper, recovery and acknowledgement share about one
// transaction held under the exclusive recovery lock: moving its journal on,
// putting the previous program folder back, and finishing it.

#include <functional>
#include <optional>
#include <string>

#include "agent/update/InstallerConfiguration.h"
#include "agent/update/SecureDirectory.h"
#include "agent/update/TransactionRecords.h"

namespace vantrel::update_transaction {

using Configuration = MacAgentUpdateInstaller::Configuration;
using Journal = MacAgentUpdateTransactionJournal;
using Phase = MacAgentUpdateTransactionJournal::Phase;

std::uint32_t realUser();
std::string parentOf(const std::string& path);
std::string lastComponentOf(const std::string& path);

// Stores the journal with a new phase.
void advance(Journal& journal, Phase phase, const MacAgentUpdateSecureDirectory& updates);

std::optional<MacAgentUpdateTransactionOwner> readOwner(const MacAgentUpdateSecureDirectory& updates);
std::optional<MacAgentUpdateHelperStartClaim> readClaim(const MacAgentUpdateSecureDirectory& updates);

// The folder holding the installed program, its pending copy and backup.
std::unique_ptr<MacAgentUpdateSecureDirectory> openInstallDirectory(const Journal& journal);

// Puts the folder that was installed before the transaction back under the
// installed name (by its recorded identity); nothing when it never moved.
void restorePreviousApp(const Journal& journal);

// Removes one leftover named by an absolute path through its tombstone; a
// missing folder on the way means it is gone already.
void removeLeftover(const std::string& path, const std::string& transactionID);

// The restarted agent's proof names this transaction.
bool readinessProved(const Journal& journal);

// Removes the transaction's claim and owner record; an owner record of
// another transaction is refused.
void releaseOwnership(const MacAgentUpdateSecureDirectory& updates, const std::string& transactionID);

// The user's sentences for each ending.
std::string installedMessage(const Journal& journal);
std::string rolledBackMessage(const Journal& journal, const std::string& reason);

// Publishes the outcome, removes the leftovers and completes the journal.
Journal finish(const Configuration& configuration, const MacAgentUpdateSecureDirectory& updates, const Journal& journal,
               MacAgentUpdateOutcome::Status status, const std::string& message);

// Puts the previous program back and finishes as rolled back; when that is
// impossible, records and finishes as recovery required and throws.
Journal rollBack(const Configuration& configuration, const MacAgentUpdateSecureDirectory& updates, Journal journal,
                 const std::string& message);

}  // namespace vantrel::update_transaction
