#include "events/EventDataRecorderDispatcher.h"

#include <string>

#include "platform/JsonAccess.h"
#include "platform/Log.h"

namespace kelto {

namespace {
// Blocks take no room of their own worth counting, but they are counted so that a flood of
// flushes is bounded too.
constexpr std::size_t kBytesPerBlock = 64;
// A record whose details are built on the queue holds only its builder's captures meanwhile.
constexpr std::size_t kBytesPerDeferredRecord = 1024;
}  // namespace

EventDataRecorderDispatcher::EventDataRecorderDispatcher(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                                                         std::size_t maxQueuedBytes)
    : innerDataRecorder_(std::move(innerDataRecorder)),
      maxQueuedBytes_(maxQueuedBytes),
      dispatchQueue_(std::make_unique<platform::SerialQueue>(QUEUE_LABEL)) {}

EventDataRecorderDispatcher::~EventDataRecorderDispatcher() { dispatchQueue_.reset(); }

namespace {

using Json = nlohmann::json;

// What the details' values take from the heap, as the JSON library and the standard containers
// allocate it: a text's string object and, past the in-place capacity, its characters; an
// object's map and a node per member (key, value and the tree's links); a list's storage.
const std::size_t kInPlaceText = std::string().capacity();
constexpr std::size_t kMemberNode = sizeof(Json::object_t::value_type) + 4 * sizeof(void*);

std::size_t textHeap(const std::string& text) { return text.capacity() > kInPlaceText ? text.capacity() + 1 : 0; }

// A value's own heap, its members' and elements' left to the caller.
std::size_t ownHeap(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return sizeof(Json::string_t) + textHeap(value.get_ref<const Json::string_t&>());
    case Json::value_t::object: return sizeof(Json::object_t);
    case Json::value_t::array:
      return sizeof(Json::array_t) + value.get_ref<const Json::array_t&>().capacity() * sizeof(Json);
    case Json::value_t::binary: return sizeof(Json::binary_t) + value.get_binary().capacity();
    default: return 0;  // numbers, Booleans and null live in the value itself
  }
}

std::size_t estimateTree(const Json& root) {
  std::size_t bytes = 0;
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* value = stack.back();
    stack.pop_back();
    bytes += ownHeap(*value);
    if (value->is_object()) {
      for (const auto& [key, member] : value->get_ref<const Json::object_t&>()) {
        bytes += kMemberNode + textHeap(key);
        stack.push_back(&member);
      }
    } else if (value->is_array()) {
      for (const auto& element : value->get_ref<const Json::array_t&>()) stack.push_back(&element);
    }
  }
  return bytes;
}

}  // namespace

std::size_t EventDataRecorderDispatcher::estimateBytes(const JsonValue& details) {
  const Json& root = JsonAccess::raw(details);
  if (!root.is_object()) return estimateTree(root);
  // The members of the top-level object are counted in place; only nested arrays and objects
  // need the walk with its own stack.
  std::size_t bytes = ownHeap(root);
  for (const auto& [key, member] : root.get_ref<const Json::object_t&>()) {
    bytes += kMemberNode + textHeap(key);
    bytes += member.is_structured() ? estimateTree(member) : ownHeap(member);
  }
  return bytes;
}

void EventDataRecorderDispatcher::write(EventType type, JsonValue details) {
  // The record's place in the list is held too.
  const std::size_t bytes = estimateBytes(details) + sizeof(Item);
  enqueue(type, std::move(details), nullptr, nullptr, bytes);
}

void EventDataRecorderDispatcher::writeDeferred(EventType type, DetailsBuilder build) {
  if (!build) return;
  enqueue(type, JsonValue(), nullptr, std::move(build), kBytesPerDeferredRecord);
}

void EventDataRecorderDispatcher::flush() {
  enqueueBlock([inner = innerDataRecorder_] { inner->flush(); });
}

void EventDataRecorderDispatcher::flushSync() {
  sync([inner = innerDataRecorder_] { inner->flush(); });
}

void EventDataRecorderDispatcher::close() {
  {
    platform::MutexLock lock(&m_);
    if (closed_) return;
    closed_ = true;
    // After every drain posted so far: each was posted under this lock.
    dispatchQueue_->async([inner = innerDataRecorder_] { inner->flush(); });
  }
  room_.notifyAll();
  dispatchQueue_->stop();
}

void EventDataRecorderDispatcher::enqueueBlock(std::function<void()> block) {
  enqueue(EventType::Debug, JsonValue(), std::move(block), nullptr, kBytesPerBlock);
}

void EventDataRecorderDispatcher::enqueue(EventType type, JsonValue&& details, std::function<void()>&& block,
                                          DetailsBuilder&& build, std::size_t bytes) {
  {
    platform::MutexLock lock(&m_);
    // The queue's own thread never waits: only it makes room. Nor does a record that would not
    // fit even into an empty list.
    auto fits = [&]() EXCLUSIVE_LOCKS_REQUIRED(m_) {
      return closed_ || queuedBytes_ == 0 || queuedBytes_ + bytes <= maxQueuedBytes_;
    };
    if (!fits() && !dispatchQueue_->isCurrent()) {
      ++waitingWriters_;
      while (!fits()) room_.wait(m_);
      --waitingWriters_;
    }
    if (!closed_) {
      queuedBytes_ += bytes;
      items_.emplace_back(type, std::move(details), std::move(block), std::move(build), bytes);
      // Posted under the lock, so that a close finds every drain already on the queue.
      if (!drainPosted_) {
        drainPosted_ = true;
        dispatchQueue_->async([this] { drain(); });
      }
      return;
    }
  }
  // Closed: the record goes nowhere, and a block (a sync's) runs here rather than never.
  if (block) block();
}

// Runs on the queue. It takes everything waiting, hands the records between two blocks to the
// recorder as one batch, and goes on until the list is empty; only then may a writer post again.
void EventDataRecorderDispatcher::drain() {
  // Past this many, the lists give their storage back after a flood instead of keeping it.
  constexpr std::size_t kKeptCapacity = 4096;
  for (;;) {
    {
      platform::MutexLock lock(&m_);
      if (items_.empty()) {
        drainPosted_ = false;
        return;
      }
      taken_.swap(items_);
    }
    std::size_t done = 0;
    auto release = [&] {
      bool wake = false;
      {
        platform::MutexLock lock(&m_);
        queuedBytes_ -= done;
        wake = waitingWriters_ > 0;
      }
      done = 0;
      if (wake) room_.notifyAll();
    };
    auto writeBatch = [&] {
      if (batch_.empty()) return;
      innerDataRecorder_->writeBatch(batch_);
      batch_.clear();
      release();
    };
    for (auto& item : taken_) {
      if (item.block) {
        writeBatch();
        item.block();
        item.block = nullptr;
        done += item.bytes;
        release();
      } else {
        done += item.bytes;
        if (item.build) {
          item.record.details = item.build();
          item.build = nullptr;
        }
        batch_.push_back(std::move(item.record));
      }
    }
    writeBatch();
    if (done > 0) release();
    taken_.clear();
    if (taken_.capacity() > kKeptCapacity) std::vector<Item>().swap(taken_);
    if (batch_.capacity() > kKeptCapacity) std::vector<EventRecord>().swap(batch_);
  }
}

std::size_t EventDataRecorderDispatcher::queuedBytes() const {
  platform::MutexLock lock(&m_);
  return queuedBytes_;
}

void EventDataRecorderDispatcher::reportInlineSync() const {
  platform::logLine(platform::LogLevel::Error, std::string("SerialQueue.sync : synchronous dispatch onto '") +
                                                   QUEUE_LABEL + "' from its own queue; running the block inline");
}

}  // namespace kelto
