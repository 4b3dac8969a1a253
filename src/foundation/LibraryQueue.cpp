#include "foundation/LibraryQueue.h"

#include <string_view>
#include <utility>

#include "foundation/OperationDispatcher.h"
#include "platform/SerialQueue.h"

namespace kelto {

bool LibraryQueue::isCurrent() {
  const platform::SerialQueue* queue = platform::SerialQueue::current();
  return queue != nullptr && std::string_view(queue->label()) == DefaultOperationDispatcher::kSdkQueueLabel;
}

const platform::SerialQueue& LibraryQueue::queue() {
  // Never destroyed, like the dispatcher it comes from.
  static const platform::SerialQueue* const sdkQueue = [] {
    // Looked up once, on the first call: a dispatcher of another type at that moment leaves the
    // fallback in use for good.
    auto* dispatcher = dynamic_cast<ProductionOperationDispatcher*>(DefaultOperationDispatcher::sdkDispatcher().get());
    return dispatcher ? dispatcher->dispatchQueue().get() : nullptr;
  }();
  static const platform::SerialQueue fallback("brisko:NoLibraryQueue");
  return sdkQueue ? *sdkQueue : fallback;
}

void LibraryQueue::run(std::function<void()> block) {
  if (!block) return;
  if (isCurrent()) {
    // Finishes before run() returns, ahead of blocks already waiting on the queue.
    block();
    return;
  }
  DefaultOperationDispatcher::dispatch(std::move(block));
}

}  // namespace kelto
