#pragma once

#include <cstdint>

namespace kelto {

// The units in which the library writes sizes (bytes, as integers) and durations (seconds, as doubles).
struct Constants {
  Constants() = delete;

  static constexpr std::int64_t BYTES = 1;
  static constexpr std::int64_t KILO_BYTES = BYTES * 1024;
  // A character is counted as one byte when byte limits of event files are turned into character counts.
  static constexpr std::int64_t NUM_BYTES_PER_UTF_8_CHARACTER = BYTES;
  static constexpr std::int64_t MAX_HTTP_RETRIES = 3;

  static constexpr double SECOND = 1.0;
  static constexpr double MINUTE = 60.0;
  static constexpr double HOUR = 3600.0;
  static constexpr double DAY = 86400.0;
};

}  // namespace kelto
