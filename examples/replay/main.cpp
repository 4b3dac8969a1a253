// Replays a scenario file against the library on virtual time: recipes, a timeline of visits,
// readings and motion, and the services' replies. See the README's scenario section.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Replay.h"
#include "Scenario.h"
#include "Track.h"

namespace {

void printUsage(std::ostream& out) {
  out << "usage: replay [OPTION]... SCENARIO.json\n"
         "Plays a scenario's day on virtual time against the library and prints each delegate call,\n"
         "why each concerned recipe stayed quiet, and a summary.\n"
         "  --check           read the scenario and build its recipes, then stop: nothing is played\n"
         "  --no-reasons      leave out why recipes stayed quiet\n"
         "  --geojson FILE    write the day as one GeoJSON FeatureCollection to FILE\n"
         "  --keep DIRECTORY  copy the library's data directory (event files, log, stored state)\n"
         "                    to DIRECTORY, which must not exist yet, when the day is over\n"
         "  --version         print the library's version\n"
         "  --help            print this text\n"
         "A malformed scenario is refused with one line per mistake (at most "
      << replay::kMaxScenarioErrors << ") and exit code 2.\n";
}

// Returns 64, the sysexits code for a command used wrongly. The text goes to std::cerr here, while
// --help prints it to std::cout and returns 0.
int usage() {
  printUsage(std::cerr);
  return 64;
}

struct FileText {
  std::optional<std::string> text;  // nothing when the file cannot be read
  bool notRegular = false;          // a FIFO, a device or a directory, left unread
};

// At most `limit` bytes of a regular file. Opened without waiting, since opening a FIFO to read
// waits for a writer that may never come, and judged by what was opened, not by its name.
FileText readRegularFile(const std::filesystem::path& path, std::size_t limit) {
  FileText result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    result.notRegular = known;
    ::close(fd);
    return result;
  }
  std::string text(limit, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  result.text = std::move(text);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  replay::ReplayOptions options;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      options.keepDirectory = argv[++i];
    } else if (arg == "--geojson" && i + 1 < argc) {
      options.geoJsonPath = argv[++i];
    } else if (arg == "--no-reasons") {
      options.reasons = false;
    } else if (arg == "--check") {
      options.checkOnly = true;
    } else if (arg == "--version") {
      std::cout << "replay " << replay::libraryVersion() << "\n";
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      printUsage(std::cout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << path << ": cannot be read\n";
    return 66;
  }
  // Read no more than the largest scenario accepted, and a byte past it to tell it is too big.
  std::string text(replay::kMaxScenarioBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  const std::string fileName = std::filesystem::path(path).filename().string();

  replay::ParseResult parsed = replay::parseScenario(text);
  if (!parsed.scenario && !parsed.readWell) {
    for (const auto& line : replay::mistakeLines(parsed.errors, parsed.moreErrors, {}, std::nullopt, fileName, "")) {
      std::cerr << line << "\n";
    }
    return 2;
  }
  // Beside the reader's mistakes, the recipes that read well are still built and the track still
  // read, so that one run lists every mistake.
  replay::Scenario& scenario = parsed.scenario ? *parsed.scenario : *parsed.readWell;
  bool mistaken = !parsed.scenario;
  std::vector<replay::ScenarioError> inFile = parsed.errors;
  std::optional<replay::ScenarioError> inTrack;
  std::string trackName;
  std::filesystem::path trackPath;
  if (!scenario.track.empty()) {
    trackPath = std::filesystem::path(path).parent_path() / scenario.track;
    trackName = trackPath.filename().string();
    // A byte past the largest track accepted tells it is too big.
    FileText track = readRegularFile(trackPath, replay::kMaxTrackBytes + 1);
    if (!track.text) {
      const std::string why = track.notRegular ? "is not a regular file" : "cannot be read";
      mistaken = true;
      inFile.push_back(replay::ScenarioError{scenario.trackOrigin, "\"" + trackPath.string() + "\" " + why});
    } else {
      replay::TrackResult read = replay::readTrack(*track.text, scenario.start);
      if (read.error) {
        mistaken = true;
        inTrack = std::move(read.error);
      } else {
        scenario.trackFixes = std::move(read.fixes);
        scenario.end = std::max(scenario.end, scenario.trackFixes.back().time);
      }
    }
  }
  if (mistaken) {
    const auto refusals = replay::recipeRefusals(scenario);
    for (const auto& line : replay::mistakeLines(inFile, parsed.moreErrors, refusals, inTrack, fileName, trackName)) {
      std::cerr << line << "\n";
    }
    return 2;
  }
  if (options.checkOnly) return replay::checkScenario(scenario, fileName, std::cout, std::cerr);
  std::error_code ec;
  if (!options.keepDirectory.empty() && std::filesystem::exists(options.keepDirectory, ec)) {
    std::cerr << "replay: " << options.keepDirectory << " already exists\n";
    return 64;
  }
  // The map is written when the day is over, so it would replace what the day was read from;
  // compared as files (device and inode), so no link or other spelling of the name gets past.
  if (!options.geoJsonPath.empty()) {
    const char* overwritten = nullptr;
    if (std::filesystem::equivalent(options.geoJsonPath, path, ec)) {
      overwritten = "the scenario";
    } else if (!trackPath.empty() && std::filesystem::equivalent(options.geoJsonPath, trackPath, ec)) {
      overwritten = "the scenario's track";
    }
    if (overwritten) {
      std::cerr << "replay: cannot write the map to " << options.geoJsonPath << ": it is " << overwritten << "\n";
      return 64;
    }
  }
  return replay::runScenario(scenario, fileName, options, std::cout, std::cerr);
}
