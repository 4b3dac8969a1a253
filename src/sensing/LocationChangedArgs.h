#pragma once

#include <memory>
#include <utility>

namespace kelto {

class LocationReading;

// One reading handed to a consumer. The same object may reach several consumers in turn, so
// nobody changes it.
class LocationChangedArgs {
 public:
  explicit LocationChangedArgs(std::shared_ptr<LocationReading> reading) : reading_(std::move(reading)) {}

  const std::shared_ptr<LocationReading>& reading() const { return reading_; }

 private:
  const std::shared_ptr<LocationReading> reading_;
};

}  // namespace kelto
