// Start-up: a new process from its start until its first record is on disk, on the first launch
// of an installation (empty data directory) and on a relaunch (the same directory again).
//
// Reported, not held to a target. Each figure is also given as a ratio against the bare start of
// the same program doing nothing, timed in the same iterations.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "kelto/PlatformConfig.h"
#include "runtime/ProcessGraph.h"

using namespace kelto;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::string gSelf;

// Runs this program again with the arguments and returns how long it took, in seconds.
double runChild(const char* mode, const std::string& directory) {
  const auto t0 = SteadyClock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(gSelf.c_str(), gSelf.c_str(), mode, directory.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto t1 = SteadyClock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

// The child: the library on its real platform over the directory, one record, written.
int startUpChild(const std::string& directory) {
  PlatformConfig config;
  config.documentsDirectory = directory + "/Documents";
  config.bundleIdentifier = "com.example.startup";
  if (!configurePlatform(std::move(config))) return 2;
  // As any entry of the library's runtime would, before the first record.
  ProcessGraph::attach();
  SdkEventRecorder::instance().write(EventType::Location, JsonValue::object({{"lat", 52.52}, {"lon", 13.405}}));
  const auto& recorder = SdkEventRecorder::instance().eventRecorder();
  if (!recorder) return 3;
  recorder->eventRecorder().flushSync();
  std::_Exit(0);
}

void BM_StartUpToFirstRecord(benchmark::State& state) {
  const bool relaunch = state.range(0) == 1;
  const std::string base = std::filesystem::temp_directory_path() / ("kelto-startup-" + std::to_string(::getpid()));
  double measured = 0, baseline = 0;
  int failures = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string directory = base + "-" + std::to_string(relaunch ? 0 : ++round);
    if (relaunch && round++ == 0) runChild("--startup-child", directory);  // the first launch, untimed
    const double child = runChild("--startup-child", directory);
    const double bare = runChild("--noop", directory);
    if (child < 0 || bare < 0) ++failures;
    measured += child;
    baseline += bare;
    if (!relaunch) std::filesystem::remove_all(directory);
  }
  std::error_code ec;
  std::filesystem::remove_all(base + "-0", ec);
  const double n = static_cast<double>(state.iterations());
  state.counters["startup_ms"] = measured / n * 1e3;
  state.counters["bare_process_ms"] = baseline / n * 1e3;
  state.counters["ratio_vs_bare_process"] = measured / baseline;
  state.counters["failures"] = failures;
  state.SetLabel(relaunch ? "relaunch" : "first launch");
}
BENCHMARK(BM_StartUpToFirstRecord)->Arg(0)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gSelf = std::filesystem::read_symlink("/proc/self/exe").string();
  if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0) return startUpChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--noop") == 0) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
