#pragma once

#include "platform/SerialQueue.h"

// States that the code runs on the given serial queue (for engine and detection code: the
// library's own queue). Checked only when the build turns KELTO_QUEUE_CHECKS on, as the sanitizer
// builds of scripts/test do: a call from another thread then writes one error line naming the
// place and the queue, and stops the process, so the test that got there fails. Otherwise it
// compiles to nothing.
#if defined(KELTO_QUEUE_CHECKS) && KELTO_QUEUE_CHECKS
#define KELTO_ASSERT_ON_QUEUE(queue) ::kelto::platform::assertOnQueue((queue), __FILE__, __LINE__)
#else
#define KELTO_ASSERT_ON_QUEUE(queue) ((void)sizeof(&(queue)))
#endif

namespace kelto::platform {

// The check behind KELTO_ASSERT_ON_QUEUE.
void assertOnQueue(const SerialQueue& queue, const char* file, int line);

}  // namespace kelto::platform
