#pragma once
// The Codex workspace of the controller model: the host's Codex snapshot,
// archived projects and conversations read through commands, and Codex
// actions and prompts sent. Main actor only; its operations run inside a
// model operation, which keeps the model alive.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/CommandChannel.h"
#include "controller/model/Observation.h"
#include "core/codex/CodexRecords.h"

namespace vantrel {

class CodexPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  ModelCommandChannel& channel_;
  Observable<std::optional<std::string>>& lastMessage_;

 public:
  CodexPart(ObservationRegistrar& registrar, ModelCommandChannel& channel,
            Observable<std::optional<std::string>>& lastMessage)
      : registrar_(registrar), channel_(channel), lastMessage_(lastMessage) {}
  CodexPart(const CodexPart&) = delete;
  CodexPart& operator=(const CodexPart&) = delete;

  Observable<std::optional<CodexSnapshot>> codexSnapshot{registrar_, "codexSnapshot", {}};
  Observable<std::optional<CodexSessionSummary>> selectedCodexSession{registrar_, "selectedCodexSession", {}};
  Observable<std::vector<CodexProjectSummary>> codexArchiveProjects{registrar_, "codexArchiveProjects", {}};
  Observable<bool> codexArchivesLoaded{registrar_, "codexArchivesLoaded", false};
  Observable<bool> isCodexPreparing{registrar_, "isCodexPreparing", false};
  Observable<bool> isCodexRefreshing{registrar_, "isCodexRefreshing", false};
  Observable<bool> isCodexArchivesLoading{registrar_, "isCodexArchivesLoading", false};
  Observable<bool> isCodexSessionLoading{registrar_, "isCodexSessionLoading", false};

  asio::awaitable<void> prepareCodexControl();
  asio::awaitable<void> refreshCodexSnapshot(bool force);
  asio::awaitable<void> performCodexAction(CodexAction action, bool refreshAfter);
  asio::awaitable<void> loadCodexArchives(bool force);
  asio::awaitable<void> openCodexConversation(CodexSessionSummary session);
  asio::awaitable<void> sendCodexPrompt(std::string text, bool submit);

  // Where a host's snapshot is read into its record (a large one takes
  // seconds); absent: on the main actor.
  std::shared_ptr<std::optional<asio::any_io_executor>> decoder;

  // Where the Codex log lines go (standard output unless replaced).
  std::function<void(const std::string&)> printLine;
  void codexLine(const std::string& line);
};

}  // namespace vantrel
