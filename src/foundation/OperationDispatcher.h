#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kelto {

namespace platform {
class SerialQueue;
class MainQueue;
}  // namespace platform

// Where work runs: asynchronously (dispatch(block)) or synchronously, answering the
// block's value (dispatch<T>(block); T is always named: dispatch<int>(...), dispatch<void>(...)).
class IOperationDispatcher {
 public:
  virtual ~IOperationDispatcher() = default;

  virtual void dispatch(std::function<void()> block) = 0;

  template <class T, class F>
  T dispatch(F&& block) {
    if constexpr (std::is_constructible_v<bool, const std::decay_t<F>&>) {
      // An empty std::function: nothing to run; the failure value instead of a throw.
      if (!static_cast<bool>(block)) {
        reportEmptyBlock();
        if constexpr (std::is_void_v<T>) {
          return;
        } else if constexpr (std::is_default_constructible_v<T>) {
          return T{};
        }
      }
    }
    if constexpr (std::is_void_v<T>) {
      dispatchAndWait([&block] { block(); });
    } else {
      // The slot holds the result when the call returns, also when T is an empty optional.
      std::optional<T> slot;
      dispatchAndWait([&block, &slot] { slot.emplace(block()); });
      return std::move(*slot);
    }
  }

 protected:
  // Runs the block on the dispatcher's queue and returns once it has run. Called from that very
  // queue it runs the block inline and writes an error line instead of waiting for itself.
  virtual void dispatchAndWait(const std::function<void()>& block) = 0;
  static void reportEmptyBlock();
};

// A dispatcher over one platform queue: a serial dispatch queue, or the main queue.
class ProductionOperationDispatcher final : public IOperationDispatcher {
 public:
  explicit ProductionOperationDispatcher(std::shared_ptr<platform::SerialQueue> dispatchQueue);
  explicit ProductionOperationDispatcher(platform::MainQueue& mainQueue);

  void dispatch(std::function<void()> block) override;
  using IOperationDispatcher::dispatch;

  // The serial queue it runs on; null for the main-queue dispatcher.
  const std::shared_ptr<platform::SerialQueue>& dispatchQueue() const { return dispatchQueue_; }

 protected:
  void dispatchAndWait(const std::function<void()>& block) override;

 private:
  std::shared_ptr<platform::SerialQueue> dispatchQueue_;
  platform::MainQueue* mainQueue_ = nullptr;
};

// The process's two dispatchers: the library's serial queue "brisko:DefaultDispatcher" and the
// main queue. Static members only; both are created at their first use and never replaced.
class DefaultOperationDispatcher {
 public:
  DefaultOperationDispatcher() = delete;

  static const std::shared_ptr<IOperationDispatcher>& sdkDispatcher();
  static const std::shared_ptr<IOperationDispatcher>& mainQueueDispatcher();

  // Asynchronously on the library's queue.
  static void dispatch(std::function<void()> block);

  // Synchronously on the library's queue, answering the block's value. Never call it from a block
  // running on that queue (it then runs inline, with an error line).
  template <class T, class F>
  static T dispatch(F&& block) {
    return sdkDispatcher()->template dispatch<T>(std::forward<F>(block));
  }

  // Asynchronously on the main queue.
  static void dispatchOnMainQueue(std::function<void()> block);

  static constexpr const char* kSdkQueueLabel = "brisko:DefaultDispatcher";
};

}  // namespace kelto
