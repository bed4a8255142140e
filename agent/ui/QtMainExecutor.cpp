#include "agent/ui/QtMainExecutor.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "core/concurrency/MainActorExecutor.h"

namespace vantrel {

QtMainExecutor::QtMainExecutor()
    : receiver_(std::make_unique<QObject>()), bridge_(std::make_unique<MainActorAsioBridge>(*this)) {}

QtMainExecutor::~QtMainExecutor() {
  // Tasks still queued hold work of the bridge's executors (strands, timers):
  // they go first, while the bridge they point into still exists.
  discardPending();
  bridge_.reset();
}

void QtMainExecutor::discardPending() {
  // Destroying a task can queue another (a coroutine frame posts its own
  // unwinding); a few passes take those too.
  for (int pass = 0; pass < 4; ++pass) QCoreApplication::removePostedEvents(receiver_.get());
}

void QtMainExecutor::post(Task task) {
  // Queued even from the GUI thread itself: posted work never runs inline.
  QMetaObject::invokeMethod(receiver_.get(), std::move(task), Qt::QueuedConnection);
}

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == receiver_->thread(); }

asio::any_io_executor QtMainExecutor::asioExecutor() { return bridge_->executor(); }

}  // namespace vantrel
