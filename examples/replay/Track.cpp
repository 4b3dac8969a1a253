/*
 * Turns the text of a GPX 1.1 document into a list of timed fixes, or into one error that names
 * the field and line of the first fault met. readTrack checks size, XML and version, then walks
 * tracks and routes in document order and hands their points to one Reader, which appends to the
 * result's fixes. A fault inside a point is thrown as a TrackFault; readTrack catches it, drops
 * the fixes gathered so far and turns the fault's byte offset into a line.
 */
#include "Track.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

namespace replay {

namespace {

// Thrown by Reader::fail to leave the nested walk at the first bad point. It carries a byte offset
// instead of a line because only readTrack holds the Lines table; the offset is negative when
// pugixml cannot tell it.
struct TrackFault {
  std::ptrdiff_t offset;
  std::string field;
  std::string message;
};

// The 1-based line of a byte offset, from the offsets of the text's line ends.
class Lines {
 public:
  explicit Lines(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') ends_.push_back(i);
    }
  }
  int of(std::ptrdiff_t offset) const {
    if (offset < 0) return 1;
    return 1 + static_cast<int>(std::lower_bound(ends_.begin(), ends_.end(), static_cast<std::size_t>(offset)) -
                                ends_.begin());
  }

 private:
  std::vector<std::size_t> ends_;
};

// An element's name without its namespace prefix ("gpxtpx:accuracy" reads "accuracy").
const char* localName(const pugi::xml_node& node) {
  const char* name = node.name();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// An element's whole text: a comment or a CDATA section splits it into pieces, and its first
// piece alone may read as another number ("1<!-- -->e7" is not 1).
std::string wholeText(const pugi::xml_node& node) {
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::optional<double> finiteNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // Blank text converts nothing, which strtod returns as 0: a position on the equator.
  if (end == begin) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  // Anything left after the trailing blanks refuses the text, as in "12m"; "nan" and the
  // overflowing "1e999" are consumed whole and refused as not finite.
  if (end != begin + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Gives the first match in document order, or an empty node, which tests false, when there is
// none.
pugi::xml_node accuracyExtension(const pugi::xml_node& point) {
  for (const pugi::xml_node& extensions : point.children()) {
    if (std::strcmp(localName(extensions), "extensions") != 0) continue;
    // Anywhere under the point's extensions: loggers nest theirs in an element of their own.
    const pugi::xml_node found = extensions.find_node([](const pugi::xml_node& node) {
      return node.type() == pugi::node_element &&
             (std::strcmp(localName(node), "accuracy") == 0 || std::strcmp(localName(node), "hacc") == 0);
    });
    if (found) return found;
  }
  return {};
}

class Reader {
 public:
  Reader(Time start, std::vector<TrackFix>& fixes) : start_(start), fixes_(fixes) {}

  void point(const pugi::xml_node& node, const std::string& field) {
    if (fixes_.size() == kMaxTrackPoints) {
      fail(node, field, "the track holds more than " + std::to_string(kMaxTrackPoints) + " points");
    }
    // An absent attribute reads as empty text, which finiteNumber refuses, so it gets the same
    // message as a value out of range.
    const auto latitude = finiteNumber(node.attribute("lat").value());
    const auto longitude = finiteNumber(node.attribute("lon").value());
    if (!latitude || *latitude < -90 || *latitude > 90) fail(node, field + ".lat", "must be a latitude from -90 to 90");
    if (!longitude || *longitude < -180 || *longitude > 180) {
      fail(node, field + ".lon", "must be a longitude from -180 to 180");
    }
    pugi::xml_node timeNode;
    for (const pugi::xml_node& child : node.children()) {
      if (std::strcmp(localName(child), "time") == 0) timeNode = child;
    }
    if (!timeNode) fail(node, field + ".time", "missing: a replayed track needs the time of every point");
    const std::string timeText = wholeText(timeNode);
    const auto time = parseTrackTime(timeText);
    if (!time) fail(timeNode, field + ".time", "\"" + timeText + "\" is not a time like 2026-03-03T07:45:00Z");
    // When start is not a number, as in a scenario whose start was itself a mistake, this test and
    // the next are both false, so the track is still checked for its other mistakes.
    if (*time < start_) fail(timeNode, field + ".time", "lies before the scenario's \"start\"");
    if (*time - start_ > kMaxSpanSeconds) {
      fail(timeNode, field + ".time", "lies more than 400 days from the scenario's \"start\"");
    }
    // Equal times pass. The list runs on across segments, tracks and routes, so a second track
    // that begins before the first one ends is refused.
    if (!fixes_.empty() && *time < fixes_.back().time) {
      fail(timeNode, field + ".time", "goes back in time (the point before it is later)");
    }

    // An accuracy extension wins over hdop, and hdop over the default. hdop is a factor without a
    // unit, hence the scaling to metres.
    double accuracy = kDefaultTrackAccuracy;
    if (const pugi::xml_node extension = accuracyExtension(node)) {
      const auto value = finiteNumber(wholeText(extension));
      if (!value) fail(extension, field + ".extensions." + localName(extension), "must be a number of metres");
      accuracy = *value;
    } else if (pugi::xml_node hdop = node.child("hdop")) {
      const auto value = finiteNumber(wholeText(hdop));
      if (!value || *value < 0) fail(hdop, field + ".hdop", "must be a number of at least 0");
      accuracy = *value * kMetresPerHdop;
    }
    // A negative extension value is caught only here, as is an hdop whose scaled value is too
    // large.
    if (accuracy < 0 || accuracy > 1e6) fail(node, field + ".accuracy", "must lie between 0 and 1e+06 metres");
    fixes_.push_back(TrackFix{*time, Point{*latitude, *longitude}, accuracy});
  }

  // Never returns, which point relies on: it dereferences its optionals right after the checks
  // that call this.
  [[noreturn]] static void fail(const pugi::xml_node& node, const std::string& field, const std::string& message) {
    throw TrackFault{node.offset_debug(), field, message};
  }

 private:
  Time start_;
  std::vector<TrackFix>& fixes_;
};

}  // namespace

std::optional<Time> parseTrackTime(const std::string& text) {
  // Fractional seconds ("07:45:00.250Z") are read apart; the rest is a scenario's time.
  if (text.size() > 19 && text[19] == '.') {
    std::size_t end = 20;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == 20 || end - 20 > 9) return std::nullopt;
    const auto whole = parseTime(text.substr(0, 19) + text.substr(end));
    if (!whole) return std::nullopt;
    // For "2026-03-03T07:45:00.250Z" end is 23: parseTime gets "2026-03-03T07:45:00Z", and "0.250"
    // adds a quarter of a second.
    return *whole + std::strtod(("0" + text.substr(19, end - 19)).c_str(), nullptr);
  }
  return parseTime(text);
}

TrackResult readTrack(const std::string& text, Time start) {
  TrackResult result;
  const Lines lines(text);
  // Clears the fixes first, so a refused track never hands back the points read before the fault.
  auto refuse = [&](std::ptrdiff_t offset, const std::string& field, const std::string& message) {
    result.fixes.clear();
    result.error = ScenarioError{Origin{field, lines.of(offset)}, message};
    return result;
  };
  if (text.size() > kMaxTrackBytes) {
    return refuse(0, "",
                  "is larger than " + std::to_string(kMaxTrackBytes >> 20) + " MiB (a track holds at most that)");
  }
  // Each element has at least one '<', so this count bounds the tree before pugixml builds it.
  if (std::count(text.begin(), text.end(), '<') > static_cast<std::ptrdiff_t>(kMaxTrackElements)) {
    return refuse(0, "",
                  "holds more than " + std::to_string(kMaxTrackElements) + " elements (a track holds at most that)");
  }
  // The encoding is fixed as UTF-8 so that pugixml's offsets count bytes of this text, as Lines
  // expects.
  pugi::xml_document document;
  // No entity expansion beyond XML's own five, so the text cannot grow while it is read.
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) return refuse(parsed.offset, "", std::string("not well-formed XML: ") + parsed.description());
  const pugi::xml_node gpx = document.document_element();
  if (std::strcmp(localName(gpx), "gpx") != 0) return refuse(gpx.offset_debug(), gpx.name(), "is not a GPX document");
  const std::string version = gpx.attribute("version").value();
  if (version != "1.1") {
    return refuse(gpx.offset_debug(), "gpx.version", "\"" + version + "\" is not 1.1 (a GPX 1.1 document is read)");
  }
  try {
    Reader reader(start, result.fixes);
    // The indexes start at 0 and count only elements of their own kind: trk[0].trkseg[1].trkpt[4]
    // is the fifth point in the second segment of the first track.
    int trk = 0, rte = 0;
    for (const pugi::xml_node& child : gpx.children()) {
      if (std::strcmp(localName(child), "trk") == 0) {
        const std::string trkField = "trk[" + std::to_string(trk++) + "]";
        int seg = 0;
        for (const pugi::xml_node& segment : child.children()) {
          if (std::strcmp(localName(segment), "trkseg") != 0) continue;
          const std::string segField = trkField + ".trkseg[" + std::to_string(seg++) + "]";
          int n = 0;
          for (const pugi::xml_node& point : segment.children()) {
            if (std::strcmp(localName(point), "trkpt") == 0)
              reader.point(point, segField + ".trkpt[" + std::to_string(n++) + "]");
          }
        }
      } else if (std::strcmp(localName(child), "rte") == 0) {
        const std::string rteField = "rte[" + std::to_string(rte++) + "]";
        int n = 0;
        for (const pugi::xml_node& point : child.children()) {
          if (std::strcmp(localName(point), "rtept") == 0)
            reader.point(point, rteField + ".rtept[" + std::to_string(n++) + "]");
        }
      }
    }
  } catch (const TrackFault& fault) {
    return refuse(fault.offset, fault.field, fault.message);
  }
  // Only trkpt and rtept elements give fixes, so a file of bare waypoints ends here.
  if (result.fixes.empty()) return refuse(gpx.offset_debug(), "gpx", "holds no track or route point");
  return result;
}

}  // namespace replay
