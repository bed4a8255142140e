#pragma once
// The main actor in the running application: the Qt GUI thread's event loop.

#include <memory>

#include "core/concurrency/MainExecutor.h"

class QObject;

namespace vantrel {

class MainActorAsioBridge;

class QtMainExecutor final : public MainExecutor {
 public:
  // Create on the GUI thread after the QApplication exists.
  QtMainExecutor();
  ~QtMainExecutor() override;

  void post(Task task) override;
  bool isCurrent() const override;
  asio::any_io_executor asioExecutor() override;
  void discardPending() override;

 private:
  // Posted tasks are delivered to this object; once it is gone they are dropped.
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<MainActorAsioBridge> bridge_;
};

}  // namespace vantrel
