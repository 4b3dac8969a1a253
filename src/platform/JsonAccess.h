#pragma once

#include <new>
#include <utility>

#include <nlohmann/json.hpp>

#include "kelto/JsonValue.h"

namespace kelto {

// The document behind a JsonValue, for the library's own readers and writers (the record line,
// the archives, the trace text) that walk it directly. A host never sees it.
class JsonAccess {
 public:
  JsonAccess() = delete;

  static const nlohmann::json& raw(const JsonValue& value) {
    return *std::launder(reinterpret_cast<const nlohmann::json*>(value.storage_));
  }
  static nlohmann::json& raw(JsonValue& value) {
    return *std::launder(reinterpret_cast<nlohmann::json*>(value.storage_));
  }

  // A value holding a copy of the document, or the document itself when it is moved in.
  template <class J>
  static JsonValue fromRaw(J&& j) {
    JsonValue value{JsonValue::NoDocument{}};
    construct(value, std::forward<J>(j));
    return value;
  }

  // Builds the document in a value's storage; the value holds none yet.
  template <class... Args>
  static void construct(JsonValue& value, Args&&... args) {
    ::new (static_cast<void*>(value.storage_)) nlohmann::json(std::forward<Args>(args)...);
  }

  static_assert(sizeof(nlohmann::json) <= sizeof(JsonValue::storage_), "a JsonValue holds its document in place");
  static_assert(alignof(nlohmann::json) <= alignof(JsonValue), "a JsonValue holds its document in place");
};

}  // namespace kelto
