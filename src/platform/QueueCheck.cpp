/*
 * Returns at once on the given queue; elsewhere it logs the calling place and the queue's label,
 * then aborts the process.
 */
#include "platform/QueueCheck.h"

#include <cstdlib>
#include <string>

#include "platform/Log.h"

namespace kelto::platform {

void assertOnQueue(const SerialQueue& queue, const char* file, int line) {
  if (queue.isCurrent()) return;
  logLine(LogLevel::Error, std::string("KELTO_ASSERT_ON_QUEUE : ") + file + ":" + std::to_string(line) +
                               " runs off the queue '" + queue.label() + "'");
  std::abort();
}

}  // namespace kelto::platform
