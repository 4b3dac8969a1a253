#include "events/EventDataRecorderDispatcher.h"

#include <string>

#include "platform/Log.h"

namespace kelto {

namespace {
// Roughly what one value of a details tree costs besides its text.
constexpr std::size_t kBytesPerValue = 48;
// Blocks take no room of their own worth counting, but they are counted so that a flood of
// flushes is bounded too.
constexpr std::size_t kBytesPerBlock = 64;
}  // namespace

EventDataRecorderDispatcher::EventDataRecorderDispatcher(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                                                         std::size_t maxQueuedBytes)
    : innerDataRecorder_(std::move(innerDataRecorder)),
      maxQueuedBytes_(maxQueuedBytes),
      dispatchQueue_(std::make_unique<platform::SerialQueue>(QUEUE_LABEL)) {}

EventDataRecorderDispatcher::~EventDataRecorderDispatcher() { dispatchQueue_.reset(); }

std::size_t EventDataRecorderDispatcher::estimateBytes(const JsonValue& details) {
  std::size_t bytes = 0;
  std::vector<const nlohmann::json*> stack{&details.raw()};
  while (!stack.empty()) {
    const nlohmann::json* value = stack.back();
    stack.pop_back();
    bytes += kBytesPerValue;
    if (value->is_string()) {
      bytes += value->get_ref<const std::string&>().size();
    } else if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        bytes += it.key().size();
        stack.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) stack.push_back(&element);
    }
  }
  return bytes;
}

void EventDataRecorderDispatcher::write(EventType type, JsonValue details) {
  Item item;
  item.bytes = estimateBytes(details);
  item.record = EventRecord{type, std::move(details)};
  enqueue(std::move(item));
}

void EventDataRecorderDispatcher::flush() {
  enqueueBlock([inner = innerDataRecorder_] { inner->flush(); });
}

void EventDataRecorderDispatcher::flushSync() {
  sync([inner = innerDataRecorder_] { inner->flush(); });
}

void EventDataRecorderDispatcher::enqueueBlock(std::function<void()> block) {
  Item item;
  item.block = std::move(block);
  item.bytes = kBytesPerBlock;
  enqueue(std::move(item));
}

void EventDataRecorderDispatcher::enqueue(Item item) {
  bool post = false;
  {
    std::unique_lock<std::mutex> lock(m_);
    // The queue's own thread never waits: only it makes room. Nor does a record that would not
    // fit even into an empty list.
    if (!dispatchQueue_->isCurrent()) {
      room_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + item.bytes <= maxQueuedBytes_; });
    }
    queuedBytes_ += item.bytes;
    items_.push_back(std::move(item));
    if (!drainPosted_) {
      drainPosted_ = true;
      post = true;
    }
  }
  if (post) dispatchQueue_->async([this] { drain(); });
}

// Runs on the queue. It takes everything waiting, hands the records between two blocks to the
// recorder as one batch, and goes on until the list is empty; only then may a writer post again.
void EventDataRecorderDispatcher::drain() {
  std::deque<Item> taken;
  std::vector<EventRecord> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (items_.empty()) {
        drainPosted_ = false;
        return;
      }
      taken.swap(items_);
    }
    std::size_t done = 0;
    auto release = [&] {
      {
        std::lock_guard<std::mutex> lock(m_);
        queuedBytes_ -= done;
      }
      done = 0;
      room_.notify_all();
    };
    auto writeBatch = [&] {
      if (batch.empty()) return;
      innerDataRecorder_->writeBatch(batch);
      batch.clear();
      release();
    };
    for (auto& item : taken) {
      if (item.block) {
        writeBatch();
        item.block();
        item.block = nullptr;
        done += item.bytes;
        release();
      } else {
        done += item.bytes;
        batch.push_back(std::move(item.record));
      }
    }
    writeBatch();
    if (done > 0) release();
    taken.clear();
  }
}

std::size_t EventDataRecorderDispatcher::queuedBytes() const {
  std::lock_guard<std::mutex> lock(m_);
  return queuedBytes_;
}

void EventDataRecorderDispatcher::reportInlineSync() const {
  platform::logLine(platform::LogLevel::Error, std::string("SerialQueue.sync : synchronous dispatch onto '") +
                                                   QUEUE_LABEL + "' from its own queue; running the block inline");
}

}  // namespace kelto
