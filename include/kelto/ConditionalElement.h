#pragma once

#include <memory>

#include "kelto/JsonValue.h"

namespace kelto {

// One condition of a trigger, as built by UsersActivity and UsersLocation.
//
// The engine object behind a condition keeps the state of an evaluation in progress, so every
// runner chain built from one trigger gets engine objects of its own: two recipes registered over
// one trigger never share an answer.
class ConditionalElement {
 public:
  // The condition's details, asked afresh at every read.
  JsonValue details() const;

 private:
  friend class ModelAccess;
  struct Parts;

  explicit ConditionalElement(std::shared_ptr<const Parts> parts);

  const std::shared_ptr<const Parts> parts_;
};

}  // namespace kelto
