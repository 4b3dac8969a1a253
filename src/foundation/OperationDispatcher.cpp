#include "foundation/OperationDispatcher.h"

#include <future>

#include "foundation/Tracer.h"
#include "platform/MainQueue.h"
#include "platform/PerPlatform.h"
#include "platform/Platform.h"
#include "platform/SerialQueue.h"

namespace kelto {

void IOperationDispatcher::reportEmptyBlock() { traceError("IOperationDispatcher.dispatch : empty block ignored"); }

ProductionOperationDispatcher::ProductionOperationDispatcher(std::shared_ptr<platform::SerialQueue> dispatchQueue)
    : dispatchQueue_(std::move(dispatchQueue)) {
  if (!dispatchQueue_) traceError("ProductionOperationDispatcher.init : no dispatch queue; blocks will run inline");
}

ProductionOperationDispatcher::ProductionOperationDispatcher(platform::MainQueue& mainQueue) : mainQueue_(&mainQueue) {}

void ProductionOperationDispatcher::dispatch(std::function<void()> block) {
  if (!block) {
    reportEmptyBlock();
    return;
  }
  if (dispatchQueue_) {
    dispatchQueue_->async(std::move(block));
  } else if (mainQueue_) {
    mainQueue_->post(std::move(block));
  } else {
    block();
  }
}

void ProductionOperationDispatcher::dispatchAndWait(const std::function<void()>& block) {
  if (dispatchQueue_) {
    // The serial queue runs a block from its own thread inline, with an error line.
    dispatchQueue_->sync([&block] { block(); });
    return;
  }
  if (!mainQueue_ || mainQueue_->isCurrent()) {
    if (mainQueue_)
      traceError(
          "ProductionOperationDispatcher.dispatch : synchronous dispatch onto the main queue from the main queue; running the block inline");
    block();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  mainQueue_->post([&block, &done] {
    block();
    done.set_value();
  });
  finished.wait();
}

namespace {
// Never destroyed: worker threads may still dispatch while the process exits.
const std::shared_ptr<platform::SerialQueue>& sdkQueue() {
  static const auto* queue = new std::shared_ptr<platform::SerialQueue>(
      std::make_shared<platform::SerialQueue>(DefaultOperationDispatcher::kSdkQueueLabel));
  return *queue;
}
}  // namespace

const std::shared_ptr<IOperationDispatcher>& DefaultOperationDispatcher::sdkDispatcher() {
  // Never destroyed, like its queue.
  static const auto* dispatcher =
      new std::shared_ptr<IOperationDispatcher>(std::make_shared<ProductionOperationDispatcher>(sdkQueue()));
  return *dispatcher;
}

const std::shared_ptr<IOperationDispatcher>& DefaultOperationDispatcher::mainQueueDispatcher() {
  // The dispatcher keeps a bare pointer to one platform's main queue, so it is held per platform
  // rather than once for the process.
  static auto* dispatcher = new platform::PerPlatform<const std::shared_ptr<IOperationDispatcher>>([] {
    return new std::shared_ptr<IOperationDispatcher>(
        std::make_shared<ProductionOperationDispatcher>(platform::Platform::instance().mainQueue()));
  });
  return dispatcher->get();
}

// Every hop onto the library's queue passes here. The dispatcher over that queue is never
// replaced, so a block goes straight to the queue, without the virtual call and one more move of
// the block; an empty one still goes to the dispatcher, which says it was ignored.
void DefaultOperationDispatcher::dispatch(std::function<void()> block) {
  if (!block) {
    sdkDispatcher()->dispatch(std::move(block));
    return;
  }
  sdkQueue()->async(std::move(block));
}

void DefaultOperationDispatcher::dispatchOnMainQueue(std::function<void()> block) {
  mainQueueDispatcher()->dispatch(std::move(block));
}

}  // namespace kelto
