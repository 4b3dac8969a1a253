#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/DataFileSender.h"

namespace kelto {

// The upload of a list of event files through a file sender. One object serves one upload and
// ends it with exactly one onComplete.
class HttpDataDirectorySender {
 public:
  using OnComplete = std::function<void(bool success)>;

  virtual ~HttpDataDirectorySender() = default;
  virtual void send(std::shared_ptr<DataFileSender> fileSender, std::vector<std::string> files,
                    OnComplete onComplete) = 0;
};

}  // namespace kelto
