#pragma once
// The clipboard field of the controller model, which mirrors the host's
// clipboard: its edits pushed to the host 450 ms after the last one, this
// controller's clipboard sent or pasted to the host, and the host's
// selection copied back with a wait of up to 2 s for its update. Main actor
// only; its operations run inside a model operation, which keeps the model
// alive, and its push task runs through the model's task starter.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/Observation.h"
#include "controller/model/RemoteInputPart.h"
#include "controller/model/SessionTypes.h"
#include "controller/model/TaskStarter.h"
#include "core/concurrency/Clock.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/realtime/JSONValue.h"
#include "platform/x11/Clipboard.h"

namespace vantrel {

template <class T>
class SettleOnce;

class ClipboardPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  RemoteInput& input_;
  const Observable<std::optional<Device>>& selectedDevice_;
  ModelTaskStarter& tasks_;
  Observable<std::optional<std::string>>& lastMessage_;
  const Clock& clock_;
  Sleeper& sleeper_;

 public:
  static constexpr std::chrono::milliseconds kAutoPushDelay{450};
  static constexpr std::chrono::seconds kCopyWait{2};
  // The host's answer to the copy-selection command when nothing is
  // selected.
  static constexpr std::string_view kNoSelectionReason = "no_selection";

  ClipboardPart(ObservationRegistrar& registrar, RemoteInput& input,
                const Observable<std::optional<Device>>& selectedDevice, ModelTaskStarter& tasks,
                Observable<std::optional<std::string>>& lastMessage, const Clock& clock, Sleeper& sleeper)
      : registrar_(registrar),
        input_(input),
        selectedDevice_(selectedDevice),
        tasks_(tasks),
        lastMessage_(lastMessage),
        clock_(clock),
        sleeper_(sleeper) {}
  ClipboardPart(const ClipboardPart&) = delete;
  ClipboardPart& operator=(const ClipboardPart&) = delete;

  Observable<std::string> clipboardCommand{registrar_, "clipboardCommand", ""};
  Observable<std::optional<std::int64_t>> macClipboardLastChangeCount{registrar_, "macClipboardLastChangeCount", {}};
  Observable<std::optional<Clock::WallTime>> macClipboardLastUpdatedAt{registrar_, "macClipboardLastUpdatedAt", {}};
  // This controller's own clipboard; absent: none (nothing to send or keep).
  std::shared_ptr<Clipboard> controllerClipboard;

  // An edit of the field; only the last of a burst goes to the host.
  void updateClipboardCommand(std::string text);
  bool clipboardAutoPushPending() const;
  asio::awaitable<void> sendControllerClipboardToTarget();
  asio::awaitable<void> pasteControllerClipboardIntoTarget();
  asio::awaitable<void> copyMacSelection();
  // The host's clipboard changed; it replaces any edit still to be pushed.
  void receiveMacClipboard(std::string text, std::int64_t changeCount);

 private:
  void cancelAutoPush();
  // This controller's text, now the field's and no edit pending; absent:
  // none to `verb` (said in the status line).
  std::optional<std::string> takeControllerClipboard(std::string_view verb);
  asio::awaitable<void> runAutoPush(std::shared_ptr<ModelTask> task, std::string text);

  std::shared_ptr<ModelTask> clipboardAutoPushTask_;
  // The host's next clipboard update, while copies wait for it.
  std::shared_ptr<SettleOnce<std::int64_t>> macClipboardUpdate_;
};

}  // namespace vantrel
