#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"
#include "support/ChildProcess.h"

using namespace kelto;
using namespace kelto::platform;
using kelto::testsupport::ChildProcess;

namespace {

using Kind = DefaultsValue::Kind;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

bool exactlyEqual(const DefaultsValue& a, const DefaultsValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::Double) return sameBits(*a.doubleValue(), *b.doubleValue());
  if (a.kind() == Kind::Date) return sameBits(*a.dateValue(), *b.dateValue());
  return a == b;
}

std::string describe(const std::optional<DefaultsValue>& v) {
  if (!v) return "(absent)";
  std::ostringstream out;
  out << "kind " << static_cast<int>(v->kind());
  if (auto d = v->doubleValue()) out << " number " << *d;
  if (auto d = v->dateValue()) out << " date " << *d;
  if (auto s = v->stringValue()) out << " text '" << *s << "'";
  if (auto b = v->dataValue()) out << " " << b->size() << " bytes";
  return out.str();
}

struct CapturedLines {
  std::mutex m;
  std::vector<std::string> errors;
  CapturedLines() {
    setLineSink([this](LogLevel level, std::string_view text) {
      std::lock_guard<std::mutex> lock(m);
      if (level == LogLevel::Error) errors.emplace_back(text);
    });
  }
  ~CapturedLines() { setLineSink(nullptr); }
};

}  // namespace

// Every kind comes back as the same kind with the same value, exactly.
TEST(UserDefaults, EveryKindRoundTripsExactly) {
  SimWorld world;
  auto& defaults = UserDefaults::standard();
  const std::vector<std::pair<std::string, DefaultsValue>> cases = {
      {"text", DefaultsValue::string("h\xC3\xA9llo, 'quoted'; DROP TABLE defaults;--")},
      {"text with nul", DefaultsValue::string(std::string("a\0b", 3))},
      {"empty text", DefaultsValue::string("")},
      {"integer", DefaultsValue::integer(-42)},
      {"integer max", DefaultsValue::integer(std::numeric_limits<std::int64_t>::max())},
      {"integer min", DefaultsValue::integer(std::numeric_limits<std::int64_t>::min())},
      {"double", DefaultsValue::real(0.1)},
      {"whole double", DefaultsValue::real(3.0)},
      {"negative zero", DefaultsValue::real(-0.0)},
      {"subnormal", DefaultsValue::real(std::numeric_limits<double>::denorm_min())},
      {"infinity", DefaultsValue::real(-std::numeric_limits<double>::infinity())},
      {"nan", DefaultsValue::real(std::nan(""))},
      {"true", DefaultsValue::boolean(true)},
      {"false", DefaultsValue::boolean(false)},
      {"date", DefaultsValue::date(1772438400.123456789)},
      {"whole date", DefaultsValue::date(1772438400.0)},
      {"data", DefaultsValue::data({0x00, 0xFF, 0x10, 0x00})},
      {"empty data", DefaultsValue::data({})},
  };
  for (const auto& [key, value] : cases) ASSERT_TRUE(defaults.setObject(key, value)) << key;
  for (const auto& [key, value] : cases) {
    auto back = defaults.object(key);
    ASSERT_TRUE(back.has_value()) << key;
    EXPECT_TRUE(exactlyEqual(*back, value)) << key << ": " << describe(back);
  }
}

// Integers and Booleans read back as numbers (the per-recipe store hands them out as number
// objects); dates, texts and data never pass for numbers or for each other.
TEST(UserDefaults, TypedReadersConvertNumbersOnly) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  d.setInteger("i", 7);
  d.setBool("b", true);
  d.setDouble("x", 2.75);
  d.setDate("t", 1000.5);
  d.setString("s", "12");
  d.setData("bytes", {'1'});

  EXPECT_EQ(d.integer("i"), 7);
  EXPECT_EQ(d.doubleValue("i"), 7.0);
  EXPECT_EQ(d.boolValue("i"), true);
  EXPECT_EQ(d.integer("b"), 1);
  EXPECT_TRUE(d.object("b")->isNumber());
  EXPECT_EQ(d.object("b")->kind(), Kind::Bool);
  EXPECT_EQ(d.integer("x"), 2);
  EXPECT_EQ(d.doubleValue("x"), 2.75);

  EXPECT_EQ(d.date("t"), 1000.5);
  EXPECT_FALSE(d.doubleValue("t").has_value());
  EXPECT_FALSE(d.object("t")->isNumber());
  EXPECT_FALSE(d.date("x").has_value());
  EXPECT_FALSE(d.integer("s").has_value());
  EXPECT_FALSE(d.string("bytes").has_value());
  EXPECT_FALSE(d.data("s").has_value());
  EXPECT_FALSE(d.object("never written").has_value());
}

TEST(UserDefaults, SetReplacesAnyKindAndRemoveErases) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  d.setString("k", "text");
  d.setDate("k", 5.0);
  EXPECT_FALSE(d.string("k").has_value());
  EXPECT_EQ(d.date("k"), 5.0);
  EXPECT_EQ(d.keys(), std::vector<std::string>{"k"});
  EXPECT_TRUE(d.remove("k"));
  EXPECT_FALSE(d.object("k").has_value());
  EXPECT_TRUE(d.keys().empty());
}

TEST(UserDefaults, StoreIsPrivateToTheOwner) {
  SimWorld world;
  UserDefaults::standard().setString("k", "v");
  const std::string path = UserDefaults::standardDatabasePath();
  EXPECT_EQ(path, world.dataDirectory() + "/Library/Preferences/UserDefaults.sqlite");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((world.dataDirectory() + "/Library/Preferences").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserDefaults, SetIfAbsentKeepsTheFirstValue) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  EXPECT_EQ(d.setIfAbsent("k", DefaultsValue::integer(1)), DefaultsValue::integer(1));
  EXPECT_EQ(d.setIfAbsent("k", DefaultsValue::integer(2)), DefaultsValue::integer(1));
  EXPECT_EQ(d.integer("k"), 1);
}

// A value kept decoded trusts an unchanged stamp, so every commit by any connection to the file
// must move it, and reads must not (or the keeper would decode for nothing at every use).
TEST(UserDefaults, TheChangeStampMovesWithEveryCommitOfAnyConnectionAndOnlyThen) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  UserDefaults other(UserDefaults::standardDatabasePath());
  const struct {
    const char* name;
    std::function<void()> action;
    bool moves;
  } steps[] = {
      {"nothing", [] {}, false},
      {"own read", [&] { (void)d.integer("k"); }, false},
      {"own write", [&] { d.setInteger("k", 1); }, true},
      {"read by the other connection", [&] { (void)other.integer("k"); }, false},
      {"write by the other connection", [&] { other.setInteger("k", 2); }, true},
      {"removal by the other connection", [&] { other.remove("k"); }, true},
      {"own removal of a missing key", [&] { d.remove("k"); }, true},
      {"key listing", [&] { (void)d.keys(); }, false},
  };
  auto previous = d.changeStamp();
  ASSERT_TRUE(previous.has_value());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    const auto stamp = d.changeStamp();
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp != *previous, step.moves);
    EXPECT_EQ(d.changeStamp(), stamp);
    previous = stamp;
  }
  // Enough commits for the log to be checkpointed and started over: each one is still seen, and
  // so is its value.
  Bytes payload(10000);
  std::uint32_t state = 1;
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    // Every page of the value differs from the last one, so each commit adds several frames.
    for (auto& byte : payload) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    ASSERT_TRUE(other.setData("blob", payload));
    const auto stamp = d.changeStamp();
    ASSERT_TRUE(stamp.has_value());
    ASSERT_NE(*stamp, *previous);
    ASSERT_EQ(d.data("blob"), payload);
    previous = stamp;
  }
}

// Threads of one process racing on a missing key all get the one stored text.
TEST(UserDefaults, StringOrCreateAgreesAcrossThreads) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  d.setInteger("not text", 3);  // another kind under the key does not count as a text
  constexpr int kThreads = 8;
  std::vector<std::string> answers(kThreads);
  std::atomic<int> factoryCalls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      answers[i] = d.stringOrCreate("not text", [&] {
        ++factoryCalls;
        return uuidString();
      });
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_EQ(d.string("not text"), answers[0]);
  EXPECT_GE(factoryCalls.load(), 1);
  // Once stored, the factory is not called again.
  EXPECT_EQ(d.stringOrCreate("not text", [] { return std::string("other"); }), answers[0]);
}

// A file that is no database: an error line, an empty store that works and persists, and the old
// file kept aside.
TEST(UserDefaults, CorruptDatabaseStartsEmptyWithAnErrorLine) {
  SimWorld world;
  const std::string dir = world.dataDirectory() + "/Library/Preferences";
  ASSERT_TRUE(FileSystem::createDirectory(dir));
  const std::string path = dir + "/UserDefaults.sqlite";
  std::string garbage(8192, '\x5A');
  garbage.replace(0, 16, "not a database!!");
  ASSERT_TRUE(FileSystem::createFile(path, Bytes(garbage.begin(), garbage.end())));

  CapturedLines lines;
  auto& d = UserDefaults::standard();
  EXPECT_TRUE(d.keys().empty());
  {
    std::lock_guard<std::mutex> lock(lines.m);
    ASSERT_FALSE(lines.errors.empty());
    EXPECT_NE(lines.errors[0].find("UserDefaults"), std::string::npos) << lines.errors[0];
  }
  EXPECT_TRUE(d.setString("after", "recovery"));
  EXPECT_EQ(UserDefaults(path).string("after"), "recovery");
  auto kept = FileSystem::readFile(path + ".corrupt");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(std::string(kept->begin(), kept->end()), garbage);
}

TEST(UserDefaults, UnopenableLocationStillAnswersWithoutCrashing) {
  SimWorld world;
  // The parent "directory" is a file, so nothing can be created there.
  const std::string blocker = world.dataDirectory() + "/blocker";
  ASSERT_TRUE(FileSystem::createFile(blocker, {'x'}));
  CapturedLines lines;
  UserDefaults d(blocker + "/Preferences/UserDefaults.sqlite");
  EXPECT_TRUE(d.setString("k", "v"));  // kept in memory for the process
  EXPECT_EQ(d.string("k"), "v");
  std::lock_guard<std::mutex> lock(lines.m);
  EXPECT_FALSE(lines.errors.empty());
  EXPECT_EQ(FileSystem::readFile(blocker), Bytes{'x'});
}

// ---- Relaunch: a real second process over the same installation ----

namespace {
constexpr const char* kDirVar = "KELTO_TEST_DATA_DIR";
constexpr const char* kOutVar = "KELTO_TEST_OUTPUT";

SimWorld::Options childOptions() {
  SimWorld::Options o;
  o.dataDirectory = ChildProcess::environmentValue(kDirVar).value_or("");
  return o;
}
}  // namespace

TEST(UserDefaults, ValuesSurviveARelaunch) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  d.setString("text", "kept");
  d.setInteger("integer", 9007199254740993);
  d.setDouble("double", 0.1);
  d.setBool("flag", true);
  d.setDate("date", 1772438400.25);
  d.setData("data", {1, 2, 3});
  d.setString("removed", "x");
  d.remove("removed");

  auto result = ChildProcess::run("UserDefaultsChild.DISABLED_ChildHalfReadsWhatTheParentWrote",
                                  {{kDirVar, world.dataDirectory()}});
  ASSERT_TRUE(result.passed()) << result.output;
  // What the second process wrote is visible here without reopening the store.
  EXPECT_EQ(d.string("written by child"), "hello parent");
}

TEST(UserDefaultsChild, DISABLED_ChildHalfReadsWhatTheParentWrote) {
  if (!ChildProcess::environmentValue(kDirVar)) GTEST_SKIP() << "runs as a child process only";
  SimWorld world(childOptions());
  auto& d = UserDefaults::standard();
  EXPECT_EQ(d.string("text"), "kept");
  EXPECT_EQ(d.object("integer"), DefaultsValue::integer(9007199254740993));
  EXPECT_EQ(d.object("double"), DefaultsValue::real(0.1));
  EXPECT_EQ(d.object("flag"), DefaultsValue::boolean(true));
  EXPECT_EQ(d.object("date"), DefaultsValue::date(1772438400.25));
  EXPECT_EQ(d.data("data"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(d.object("removed").has_value());
  d.setString("written by child", "hello parent");
}

// Two processes racing to create the same ids: for every key both answer the same text, the one
// stored. This is what makes the user id exist at most once per installation.
TEST(UserDefaults, TwoProcessesRacingAgreeOnOneValue) {
  SimWorld world;
  const std::string outA = world.dataDirectory() + "/race-a.txt";
  const std::string outB = world.dataDirectory() + "/race-b.txt";
  auto a = ChildProcess::start("UserDefaultsChild.DISABLED_ChildHalfCreatesIds",
                               {{kDirVar, world.dataDirectory()}, {kOutVar, outA}});
  auto b = ChildProcess::start("UserDefaultsChild.DISABLED_ChildHalfCreatesIds",
                               {{kDirVar, world.dataDirectory()}, {kOutVar, outB}});
  ASSERT_TRUE(a && b);
  auto ra = a->wait();
  auto rb = b->wait();
  ASSERT_TRUE(ra.passed()) << ra.output;
  ASSERT_TRUE(rb.passed()) << rb.output;

  auto readLines = [](const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  auto linesA = readLines(outA);
  auto linesB = readLines(outB);
  ASSERT_EQ(linesA.size(), 200u);
  EXPECT_EQ(linesA, linesB) << ra.output << rb.output;
  std::set<std::string> distinct(linesA.begin(), linesA.end());
  EXPECT_EQ(distinct.size(), linesA.size());
  auto& d = UserDefaults::standard();
  for (std::size_t i = 0; i < linesA.size(); ++i) {
    EXPECT_EQ(d.string("keltoSdkUserId." + std::to_string(i)), linesA[i]);
  }
}

TEST(UserDefaultsChild, DISABLED_ChildHalfCreatesIds) {
  auto out = ChildProcess::environmentValue(kOutVar);
  if (!out) GTEST_SKIP() << "runs as a child process only";
  SimWorld world(childOptions());
  auto& d = UserDefaults::standard();
  std::ofstream file(*out);
  for (int i = 0; i < 200; ++i) {
    file << d.stringOrCreate("keltoSdkUserId." + std::to_string(i), [] { return uuidString(); }) << "\n";
  }
}

// ---- Batches: one transaction, one commit ----

namespace {
constexpr const char* kBatchExpectVar = "KELTO_TEST_BATCH_EXPECT";
const std::vector<std::string> kBatchKeys = {"batch.id", "batch.number", "batch.text"};

void writeBatchKeys(UserDefaults& d) {
  EXPECT_EQ(d.stringOrCreate("batch.id", [] { return std::string("created"); }), "created");
  EXPECT_TRUE(d.setInteger("batch.number", 7));
  EXPECT_EQ(d.setIfAbsent("batch.text", DefaultsValue::string("kept")), DefaultsValue::string("kept"));
}

std::vector<std::string> storedBatchKeys(const UserDefaults& d) {
  std::vector<std::string> out;
  for (const auto& key : d.keys()) {
    if (key.rfind("batch.", 0) == 0) out.push_back(key);
  }
  return out;
}
}  // namespace

// The scope's writes are one commit; inner scopes and exceptions undo exactly their own writes,
// each said in one error line, and the store takes plain writes afterwards.
TEST(UserDefaults, ABatchCommitsItsWritesOnceAndAnExceptionUndoesOnlyItsScope) {
  struct Case {
    const char* name;
    std::function<void(UserDefaults&)> body;
    std::vector<std::string> stored;
    std::uint64_t commits;
    std::size_t errorLines;
  };
  const std::vector<Case> cases = {
      {"plain batch",
       [](UserDefaults& d) {
         UserDefaults::Batch b(d);
         writeBatchKeys(d);
       },
       kBatchKeys, 1, 0},
      {"nested batches",
       [](UserDefaults& d) {
         UserDefaults::Batch outer(d);
         d.setString("batch.outer", "o");
         UserDefaults::Batch inner(d);
         writeBatchKeys(d);
       },
       {"batch.id", "batch.number", "batch.outer", "batch.text"},
       1,
       0},
      {"inner batch left by an exception",
       [](UserDefaults& d) {
         UserDefaults::Batch outer(d);
         d.setString("batch.outer", "o");
         try {
           UserDefaults::Batch inner(d);
           writeBatchKeys(d);
           throw std::runtime_error("inner");
         } catch (const std::runtime_error&) {
         }
         d.setString("batch.after", "a");
       },
       {"batch.after", "batch.outer"},
       1,
       1},
      {"batch left by an exception",
       [](UserDefaults& d) {
         try {
           UserDefaults::Batch b(d);
           writeBatchKeys(d);
           throw std::runtime_error("outer");
         } catch (const std::runtime_error&) {
         }
       },
       {},
       0,
       1},
      {"empty batch", [](UserDefaults& d) { UserDefaults::Batch b(d); }, {}, 0, 0},
  };
  SimWorld world;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults d(world.dataDirectory() + "/batch-" + std::to_string(++n) + "/UserDefaults.sqlite");
    CapturedLines lines;
    const std::uint64_t before = d.commitCount();
    c.body(d);
    EXPECT_EQ(d.commitCount() - before, c.commits);
    EXPECT_EQ(storedBatchKeys(d), c.stored);
    // Read back through another connection: what was committed is on disk, the rest is not.
    UserDefaults other(d.databasePath());
    EXPECT_EQ(storedBatchKeys(other), c.stored);
    EXPECT_TRUE(d.setString("batch.plain", "p"));
    EXPECT_EQ(d.commitCount() - before, c.commits + 1);
    std::lock_guard<std::mutex> lock(lines.m);
    EXPECT_EQ(lines.errors.size(), c.errorLines);
    for (const auto& line : lines.errors) EXPECT_NE(line.find("'batch.id'"), std::string::npos) << line;
  }
}

// Another process sees a batch whole or not at all: nothing while it is open, everything once it
// ends, and nothing of a batch whose process died inside it, after which the store takes writes.
TEST(UserDefaults, AnotherProcessSeesABatchWholeOrNotAtAll) {
  SimWorld world;
  auto& d = UserDefaults::standard();
  auto childSees = [&](const char* expectation) {
    auto result = ChildProcess::run("UserDefaultsChild.DISABLED_ChildHalfSeesTheBatchKeys",
                                    {{kDirVar, world.dataDirectory()}, {kBatchExpectVar, expectation}});
    EXPECT_TRUE(result.passed()) << expectation << "\n" << result.output;
  };
  {
    UserDefaults::Batch batch(d);
    writeBatchKeys(d);
    EXPECT_EQ(storedBatchKeys(d), kBatchKeys);  // this process sees its writes at once
    childSees("none");
  }
  childSees("all");

  for (const auto& key : kBatchKeys) ASSERT_TRUE(d.remove(key));
  auto died =
      ChildProcess::run("UserDefaultsChild.DISABLED_ChildHalfDiesInsideABatch", {{kDirVar, world.dataDirectory()}});
  ASSERT_TRUE(died.passed()) << died.output;
  EXPECT_TRUE(storedBatchKeys(d).empty());
  EXPECT_TRUE(storedBatchKeys(UserDefaults(d.databasePath())).empty());
  {
    UserDefaults::Batch batch(d);
    writeBatchKeys(d);
  }
  childSees("all");
}

TEST(UserDefaultsChild, DISABLED_ChildHalfSeesTheBatchKeys) {
  auto expectation = ChildProcess::environmentValue(kBatchExpectVar);
  if (!expectation) GTEST_SKIP() << "runs as a child process only";
  SimWorld world(childOptions());
  const auto expected = *expectation == "all" ? kBatchKeys : std::vector<std::string>{};
  EXPECT_EQ(storedBatchKeys(UserDefaults::standard()), expected);
}

TEST(UserDefaultsChild, DISABLED_ChildHalfDiesInsideABatch) {
  if (!ChildProcess::environmentValue(kDirVar)) GTEST_SKIP() << "runs as a child process only";
  SimWorld world(childOptions());
  auto& d = UserDefaults::standard();
  UserDefaults::Batch batch(d);
  writeBatchKeys(d);
  std::fflush(nullptr);
  std::_Exit(0);
}

// A commit the disk refuses (a file size limit at the journal's present end stands in for a full
// disk): one error line naming the batch's writes, none of them stored, and the store takes
// writes again once there is room.
TEST(UserDefaults, ABatchTheDiskRefusesStoresNoneOfItAndSaysSoInOneLine) {
  SimWorld world;
  UserDefaults d(world.dataDirectory() + "/full/UserDefaults.sqlite");
  ASSERT_TRUE(d.setString("before", "b"));
  const auto journal = FileSystem::attributes(d.databasePath() + "-wal");
  ASSERT_TRUE(journal.ok());
  ASSERT_GT(journal->size, 0u);

  struct FileSizeLimit {
    rlimit saved{};
    void (*handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes) {
      getrlimit(RLIMIT_FSIZE, &saved);
      handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      rlimit limited = saved;
      limited.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
  CapturedLines lines;
  const std::uint64_t before = d.commitCount();
  {
    FileSizeLimit full(journal->size);
    UserDefaults::Batch batch(d);
    writeBatchKeys(d);
  }
  EXPECT_EQ(d.commitCount(), before + 1);  // the one commit, refused
  EXPECT_TRUE(storedBatchKeys(d).empty());
  EXPECT_TRUE(storedBatchKeys(UserDefaults(d.databasePath())).empty());
  {
    std::lock_guard<std::mutex> lock(lines.m);
    ASSERT_EQ(lines.errors.size(), 1u);
    for (const char* key : {"'batch.id'", "'batch.number'", "'batch.text'", "none of them"}) {
      EXPECT_NE(lines.errors[0].find(key), std::string::npos) << lines.errors[0];
    }
  }
  EXPECT_EQ(d.string("before"), "b");
  {
    UserDefaults::Batch batch(d);
    writeBatchKeys(d);
  }
  EXPECT_EQ(storedBatchKeys(UserDefaults(d.databasePath())), kBatchKeys);
}
