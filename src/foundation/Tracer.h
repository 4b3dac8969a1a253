#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ITraceEventSink.h"
#include "kelto/JsonValue.h"

namespace kelto {

// The plain line functions: they only hand a line to the line sink and record no event. Code that
// must not record events (the event writer, anything that runs while the event recorder is being
// built) uses them directly, with texts built as source + "." + tag.
void trace(std::string_view text);         // the text unchanged
void traceWarning(std::string_view text);  // "!WARNING!: " + text
void traceError(std::string_view text);    // "!!!ERROR!!!: " + text
// Each text unchanged, in order, handed to the sink at once.
void traceAll(const std::vector<std::string>& texts);

// Sends the platform layer's own lines to the line sink too, at their level (until then the
// platform writes them to standard error). Installed by the runtime; harmless to repeat.
void routePlatformLines();

// The diagnostics channel of the library's logic: each call writes one line (source "." tag,
// then " : " and the message or the object's JSON) and then records the same diagnostic as a
// Debug, Warning or Error event with "source", "tag" and, when given, "msg", through the event
// sink. Both happen on the caller's thread. Static members only.
//
// The sink is installed when the process graph is built; a call that finds none asks for the
// graph to be built (ProcessGraphHook) and, where there is none to build, writes its line only.
//
// The message forms take texts; the object forms take a JSON value whose structure the event
// keeps under "msg". Overloads for the usual text types keep a literal or a std::string from
// being taken for a JSON value.
class Tracer {
 public:
  Tracer() = delete;

  static void log(std::string_view source, std::string_view tag);
  static void log(std::string_view source, std::string_view tag, std::string_view str) {
    logText(Level::Debug, source, tag, str);
  }
  static void log(std::string_view source, std::string_view tag, const std::string& str) {
    logText(Level::Debug, source, tag, str);
  }
  static void log(std::string_view source, std::string_view tag, const char* str) {
    logText(Level::Debug, source, tag, str ? str : "");
  }
  static void log(std::string_view source, std::string_view tag, const JsonValue& details) {
    logObject(Level::Debug, source, tag, details);
  }

  static void logWarning(std::string_view source, std::string_view tag);
  static void logWarning(std::string_view source, std::string_view tag, std::string_view str) {
    logText(Level::Warning, source, tag, str);
  }
  static void logWarning(std::string_view source, std::string_view tag, const std::string& str) {
    logText(Level::Warning, source, tag, str);
  }
  static void logWarning(std::string_view source, std::string_view tag, const char* str) {
    logText(Level::Warning, source, tag, str ? str : "");
  }
  static void logWarning(std::string_view source, std::string_view tag, const JsonValue& obj) {
    logObject(Level::Warning, source, tag, obj);
  }

  static void logError(std::string_view source, std::string_view tag);
  static void logError(std::string_view source, std::string_view tag, std::string_view str) {
    logText(Level::Error, source, tag, str);
  }
  static void logError(std::string_view source, std::string_view tag, const std::string& str) {
    logText(Level::Error, source, tag, str);
  }
  static void logError(std::string_view source, std::string_view tag, const char* str) {
    logText(Level::Error, source, tag, str ? str : "");
  }
  static void logError(std::string_view source, std::string_view tag, const JsonValue& obj) {
    logObject(Level::Error, source, tag, obj);
  }

  // The object as pretty-printed JSON text. An object the JSON writer refuses (NaN, infinities,
  // invalid UTF-8) is reported as an error ("Tracer", "Cannot serialize", "object: " + its
  // description) and answered as "Cannot serialize: " + its description.
  static std::string toJSON(const JsonValue& object);

  // The object's usual text form, also for values the JSON writer refuses (NaN prints as nan).
  static std::string description(const JsonValue& object);

  // While one lives on a thread, Tracer calls made on that thread write their line and record no
  // event. Tracer holds one around its own hand-over to the event recorder, and the recorder's
  // one-time construction should hold one too: a Tracer call reached from there then degrades to
  // a line instead of re-entering the construction (a deadlock).
  class LinesOnlyScope {
   public:
    LinesOnlyScope();
    ~LinesOnlyScope();
    LinesOnlyScope(const LinesOnlyScope&) = delete;
    LinesOnlyScope& operator=(const LinesOnlyScope&) = delete;
    static bool active();
  };

  // Where the events go from now on; the runtime installs the event recorder's sink here.
  static void installEventSink(std::shared_ptr<ITraceEventSink> sink);

  // Tests only: where the events go instead of the installed sink (an empty function restores
  // it). The lines still go to the line sink.
  using EventWriter = std::function<void(TraceLevel level, const JsonValue& details)>;
  static void setEventWriterForTesting(EventWriter writer);

 private:
  using Level = TraceLevel;
  static void logPlain(Level level, std::string_view source, std::string_view tag);
  static void logText(Level level, std::string_view source, std::string_view tag, std::string_view str);
  static void logObject(Level level, std::string_view source, std::string_view tag, const JsonValue& obj);
};

}  // namespace kelto
