/*
 * Decides by the current queue's label whether work runs inline or is dispatched to the library's
 * queue.
 */
#include "engine/LibraryQueue.h"

#include <string_view>
#include <utility>

#include "foundation/OperationDispatcher.h"
#include "platform/SerialQueue.h"

namespace kelto {

bool LibraryQueue::isCurrent() {
  const platform::SerialQueue* queue = platform::SerialQueue::current();
  return queue != nullptr && std::string_view(queue->label()) == DefaultOperationDispatcher::sdkQueueLabel;
}

void LibraryQueue::run(std::function<void()> block) {
  if (!block) return;
  if (isCurrent()) {
    // Inline, so the block has finished before run returns.
    block();
    return;
  }
  DefaultOperationDispatcher::dispatch(std::move(block));
}

}  // namespace kelto
