#pragma once

#include <functional>
#include <string>

#include "platform/Http.h"

namespace kelto {

// Posts one file somewhere. Every call ends in exactly one of the two closures: onSuccess with the
// reply body, or onError.
class DataFileSender {
 public:
  using OnSuccess = std::function<void(const platform::HttpData& body)>;
  using OnError = std::function<void()>;

  virtual ~DataFileSender() = default;
  virtual void sendFile(const std::string& path, OnSuccess onSuccess, OnError onError) = 0;
};

}  // namespace kelto
