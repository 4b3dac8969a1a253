#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kelto::platform {

// What a fallible internal call returns: success, or failure with the one line that says why. The
// public API turns a failure into a KeltoSdkError at its edge; inside, failures travel as this.
class Status {
 public:
  // Success.
  Status() = default;
  static Status error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !message_.has_value(); }
  // True on success, so a call site that only asks whether it worked reads as before.
  explicit operator bool() const { return ok(); }
  // The failure's text; empty on success.
  const std::string& message() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

// A value, or the Status of the failure that left none.
template <class T>
class StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit, as a return value reads
  // A failure; a successful Status here would leave no value, so it counts as a failure too.
  StatusOr(Status status)  // NOLINT: implicit, as a return value reads
      : status_(status.ok() ? Status::error("no value") : std::move(status)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }

  // Only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // The value, or nothing: for callers that only tell the two apart.
  std::optional<T> toOptional() && { return std::move(value_); }

  friend bool operator==(const StatusOr& a, const T& b) { return a.ok() && *a == b; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace kelto::platform
