#pragma once

#include <functional>
#include <string_view>

#include "platform/SimAccess.h"

namespace kelto::platform {

enum class LogLevel { Info, Warning, Error };

// The platform layer's own diagnostic lines. They go to standard error until the library
// installs its line sink, after which they end wherever the library's lines end.
KELTO_SIM_ACCESS void logLine(LogLevel level, std::string_view text);

// One "KeltoSdk warning: ..." line on standard error, in one write, wherever the library's lines
// go: for what a host must see even when nobody reads the log file.
void warnOnStandardError(std::string_view message);

using LineSink = std::function<void(LogLevel, std::string_view)>;
void setLineSink(LineSink sink);

}  // namespace kelto::platform
