#include "platform/UserDefaults.h"
#include "platform/PerPlatform.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Platform.h"

namespace kelto::platform {

// ---- DefaultsValue ----

DefaultsValue DefaultsValue::string(std::string v) {
  DefaultsValue d;
  d.kind_ = Kind::String;
  d.v_ = std::move(v);
  return d;
}
DefaultsValue DefaultsValue::integer(std::int64_t v) {
  DefaultsValue d;
  d.kind_ = Kind::Integer;
  d.v_ = v;
  return d;
}
DefaultsValue DefaultsValue::real(double v) {
  DefaultsValue d;
  d.kind_ = Kind::Double;
  d.v_ = v;
  return d;
}
DefaultsValue DefaultsValue::boolean(bool v) {
  DefaultsValue d;
  d.kind_ = Kind::Bool;
  d.v_ = static_cast<std::int64_t>(v ? 1 : 0);
  return d;
}
DefaultsValue DefaultsValue::date(Date v) {
  DefaultsValue d;
  d.kind_ = Kind::Date;
  d.v_ = v;
  return d;
}
DefaultsValue DefaultsValue::data(Bytes v) {
  DefaultsValue d;
  d.kind_ = Kind::Data;
  d.v_ = std::move(v);
  return d;
}

std::optional<std::int64_t> DefaultsValue::integerValue() const {
  switch (kind_) {
    case Kind::Integer:
    case Kind::Bool: return std::get<std::int64_t>(v_);
    case Kind::Double: {
      double d = std::get<double>(v_);
      // Out-of-range and NaN conversions are undefined; clamp them as a number object would.
      if (std::isnan(d)) return 0;
      if (d >= 9223372036854775807.0) return INT64_MAX;
      if (d <= -9223372036854775808.0) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::optional<double> DefaultsValue::doubleValue() const {
  switch (kind_) {
    case Kind::Integer:
    case Kind::Bool: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::Double: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

std::optional<bool> DefaultsValue::boolValue() const {
  switch (kind_) {
    case Kind::Integer:
    case Kind::Bool: return std::get<std::int64_t>(v_) != 0;
    case Kind::Double: return std::get<double>(v_) != 0.0;
    default: return std::nullopt;
  }
}

std::optional<std::string> DefaultsValue::stringValue() const {
  if (kind_ != Kind::String) return std::nullopt;
  return std::get<std::string>(v_);
}

std::optional<Date> DefaultsValue::dateValue() const {
  if (kind_ != Kind::Date) return std::nullopt;
  return std::get<double>(v_);
}

std::optional<Bytes> DefaultsValue::dataValue() const {
  if (kind_ != Kind::Data) return std::nullopt;
  return std::get<Bytes>(v_);
}

// ---- UserDefaults ----

namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr int kSetupRetryMs = 5;
constexpr int kSetupAttempts = kBusyTimeoutMs / kSetupRetryMs;
constexpr const char* kDatabaseFileName = "UserDefaults.sqlite";

// The kind column; the numbers are stored, never renumber them.
int kindCode(DefaultsValue::Kind k) {
  switch (k) {
    case DefaultsValue::Kind::String: return 0;
    case DefaultsValue::Kind::Integer: return 1;
    case DefaultsValue::Kind::Double: return 2;
    case DefaultsValue::Kind::Bool: return 3;
    case DefaultsValue::Kind::Date: return 4;
    case DefaultsValue::Kind::Data: return 5;
  }
  return -1;
}

// A prepared statement that is finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  int prepareCode() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

bool exec(sqlite3* db, const char* sql, int* code = nullptr) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code) *code = rc;
  return rc == SQLITE_OK;
}

std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

bool bindValue(sqlite3_stmt* s, int index, const DefaultsValue& v) {
  int rc = SQLITE_ERROR;
  switch (v.kind()) {
    case DefaultsValue::Kind::String: {
      auto text = *v.stringValue();
      rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case DefaultsValue::Kind::Integer:
    case DefaultsValue::Kind::Bool: rc = sqlite3_bind_int64(s, index, *v.integerValue()); break;
    case DefaultsValue::Kind::Double:
    case DefaultsValue::Kind::Date: {
      double d = v.kind() == DefaultsValue::Kind::Date ? *v.dateValue() : *v.doubleValue();
      // SQLite keeps no NaN (it would turn into NULL); a NULL of these kinds reads back as NaN.
      rc = std::isnan(d) ? sqlite3_bind_null(s, index) : sqlite3_bind_double(s, index, d);
      break;
    }
    case DefaultsValue::Kind::Data: {
      auto bytes = *v.dataValue();
      // A zero-length blob must still be a blob, not a NULL.
      rc = bytes.empty() ? sqlite3_bind_zeroblob(s, index, 0)
                         : sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      break;
    }
  }
  return rc == SQLITE_OK;
}

// Reads (kind, value) columns; absent when the row holds something this store never writes.
std::optional<DefaultsValue> columnValue(sqlite3_stmt* s, int kindColumn, int valueColumn) {
  int kind = sqlite3_column_int(s, kindColumn);
  int type = sqlite3_column_type(s, valueColumn);
  switch (kind) {
    case 0: {
      if (type != SQLITE_TEXT) return std::nullopt;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, valueColumn));
      int size = sqlite3_column_bytes(s, valueColumn);
      return DefaultsValue::string(std::string(text ? text : "", static_cast<std::size_t>(size)));
    }
    case 1:
      if (type != SQLITE_INTEGER) return std::nullopt;
      return DefaultsValue::integer(sqlite3_column_int64(s, valueColumn));
    case 3:
      if (type != SQLITE_INTEGER) return std::nullopt;
      return DefaultsValue::boolean(sqlite3_column_int64(s, valueColumn) != 0);
    case 2:
    case 4: {
      double d;
      if (type == SQLITE_NULL) {
        d = std::nan("");
      } else if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
        d = sqlite3_column_double(s, valueColumn);
      } else {
        return std::nullopt;
      }
      return kind == 2 ? DefaultsValue::real(d) : DefaultsValue::date(d);
    }
    case 5: {
      if (type != SQLITE_BLOB) return std::nullopt;
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, valueColumn));
      int size = sqlite3_column_bytes(s, valueColumn);
      return DefaultsValue::data(p ? Bytes(p, p + size) : Bytes{});
    }
    default: return std::nullopt;
  }
}

bool isBusy(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Only a file that is not a usable database is set aside; a busy or unwritable one is left alone.
bool isCorruption(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The database file is created by us first, so that it (and the journal files SQLite gives the
// same mode) is readable by the owner alone.
void precreatePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// The keys of a batch for an error line: the first few, quoted, and how many more.
std::string describeKeys(const std::vector<std::string>& keys) {
  constexpr std::size_t kNamed = 8;
  std::string out;
  for (std::size_t i = 0; i < keys.size() && i < kNamed; ++i) out += (i ? ", '" : "'") + keys[i] + "'";
  if (keys.size() > kNamed) out += " and " + std::to_string(keys.size() - kNamed) + " more";
  return out;
}

bool isEmptyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

struct UserDefaults::Statements {
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  sqlite3_stmt* remove = nullptr;
  sqlite3_stmt* dataVersion = nullptr;
  ~Statements() {
    for (sqlite3_stmt* s : {read, write, remove, dataVersion}) sqlite3_finalize(s);
  }
};

namespace {
// Leaves a kept statement ready for its next use, whatever path the use took.
class Reset {
 public:
  explicit Reset(sqlite3_stmt* s) : s_(s) {}
  ~Reset() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;

 private:
  sqlite3_stmt* s_;
};
}  // namespace

sqlite3_stmt* UserDefaults::statement(sqlite3_stmt* Statements::*slot, const char* sql) const {
  if (!db_) return nullptr;
  if (!statements_) statements_ = std::make_unique<Statements>();
  sqlite3_stmt*& s = (*statements_).*slot;
  if (!s && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  return s;
}

namespace {
PerPlatform<UserDefaults>& standardStores() {
  static auto* s = new PerPlatform<UserDefaults>([] { return new UserDefaults(UserDefaults::standardDatabasePath()); });
  return *s;
}
}  // namespace

UserDefaults& UserDefaults::standard() { return standardStores().get(); }

UserDefaults* UserDefaults::standardIfOpened() { return standardStores().ifBuilt(); }

std::string UserDefaults::standardDatabasePath() {
  return Platform::instance().applicationDirectory() + "/Library/Preferences/" + kDatabaseFileName;
}

UserDefaults::UserDefaults(const std::string& databasePath) : path_(databasePath) {
  MutexLock lock(&m_);
  int rc = open();
  if (rc == SQLITE_OK) return;
  // A file that is no database: keep it aside for inspection and start over empty.
  std::string corrupt = path_ + ".corrupt";
  if (isCorruption(rc)) {
    logLine(LogLevel::Error, "UserDefaults : the store at '" + path_ + "' is unreadable; it is kept as '" + corrupt +
                                 "' and the store starts empty");
  }
  if (isCorruption(rc) && std::rename(path_.c_str(), corrupt.c_str()) == 0) {
    std::remove((path_ + "-wal").c_str());
    std::remove((path_ + "-shm").c_str());
    if (open() == SQLITE_OK) return;
  }
  logLine(LogLevel::Error,
          "UserDefaults : no store can be created at '" + path_ + "'; values are kept in memory for this process only");
  openEmptyFallback();
}

UserDefaults::~UserDefaults() {
  MutexLock lock(&m_);
  closeDatabase();
}

void UserDefaults::close() {
  MutexLock lock(&m_);
  (void)waitForOtherBatchLocked("the close of the store");
  closeDatabase();
}

void UserDefaults::closeDatabase() {
  walIndex_ = nullptr;
  statements_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int UserDefaults::open() {
  closeDatabase();
  if (const Status made = FileSystem::createDirectory(directoryOf(path_), true); !made.ok()) {
    logLine(LogLevel::Error, "UserDefaults : cannot create the directory of '" + path_ + "': " + made.message());
    // Opening will fail below and be reported as such.
  }
  precreatePrivateFile(path_);
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    logLine(LogLevel::Error, "UserDefaults : cannot open '" + path_ + "': " + lastError(db_));
    closeDatabase();
    return rc;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  installCommitCounter();
  // A database that holds nothing yet (an empty file, no journal beside it) is set up without
  // waiting for the disk: until a value is committed there is nothing to lose, and a set-up cut
  // short by a power loss is done again at the next start. Its first page is made durable before
  // anything can be committed, since SQLite discards the journal of an empty database file.
  const bool fresh = isEmptyFile(path_) && !pathExists(path_ + "-wal");
  // WAL lets the processes of the installation read while one writes. NORMAL syncs the log only
  // when a checkpoint copies it into the database, not at each commit: a commit is in the log
  // (the system's file cache) when the setter returns, so it survives the process being killed at
  // any point, and only a power cut or a system crash may lose the last commits (never tear one).
  // Waiting for the disk at every commit put a sync between a recipe's fire and its delegate.
  const char* const setup[] = {
      fresh ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=NORMAL",
      "PRAGMA journal_mode=WAL",
      "CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value)",
      "SELECT count(*) FROM defaults",
      "PRAGMA synchronous=NORMAL",
  };
  for (const char* sql : setup) {
    int code = SQLITE_OK;
    // Another process setting up the same new database at this moment makes the journal-mode
    // change answer "busy" at once, without the busy handler; it settles within milliseconds.
    for (int attempt = 0; !exec(db_, sql, &code) && isBusy(code) && attempt < kSetupAttempts; ++attempt) {
      sqlite3_sleep(kSetupRetryMs);
    }
    if (code != SQLITE_OK) {
      logLine(LogLevel::Error, "UserDefaults : '" + path_ + "' failed at \"" + sql + "\": " + lastError(db_));
      closeDatabase();
      return code;
    }
  }
  if (fresh) {
    // Through SQLite's own file: closing a descriptor of ours would drop the locks it holds.
    sqlite3_file* file = nullptr;
    const bool synced = sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
                        file->pMethods && file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK;
    if (!synced) {
      logLine(LogLevel::Error,
              "UserDefaults : the new store at '" + path_ + "' could not be flushed to disk: " + lastError(db_));
    }
  }
  mapWalIndex();
  return SQLITE_OK;
}

namespace {
// The WAL index's layout, which every SQLite since WAL exists shares across processes: two
// copies of a 48-byte header at its start, the second written first at each commit.
constexpr int kWalIndexRegionSize = 32768;
constexpr std::size_t kWalIndexHeaderWords = 12;
constexpr std::uint32_t kWalIndexVersion = 3007000;
constexpr std::size_t kWalIndexInitByte = 12;
}  // namespace

void UserDefaults::mapWalIndex() {
  walIndex_ = nullptr;
  {
    Statement mode(db_, "PRAGMA journal_mode");
    if (!mode.ok() || sqlite3_step(mode.get()) != SQLITE_ROW) return;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
    if (!text || std::strcmp(text, "wal") != 0) return;
  }
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
    return;
  }
  // The setup's read has mapped the first region already; this only hands out SQLite's pointer,
  // which stays valid until the connection closes.
  void volatile* region = nullptr;
  sqlite3_mutex_enter(sqlite3_db_mutex(db_));
  const int rc = file->pMethods->xShmMap(file, 0, kWalIndexRegionSize, 0, &region);
  sqlite3_mutex_leave(sqlite3_db_mutex(db_));
  if (rc == SQLITE_OK && region) walIndex_ = static_cast<const std::uint32_t*>(const_cast<void*>(region));
}

void UserDefaults::openEmptyFallback() {
  closeDatabase();
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
          SQLITE_OK ||
      !exec(db_, "CREATE TABLE defaults (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value)")) {
    closeDatabase();
    return;
  }
  installCommitCounter();
}

void UserDefaults::installCommitCounter() {
  sqlite3_commit_hook(
      db_,
      [](void* self) {
        // SQLite runs the hook inside a statement, which this store only steps with its lock held.
        auto* store = static_cast<UserDefaults*>(self);
        store->m_.assertHeld();
        ++store->commits_;
        return 0;  // zero lets the commit go ahead
      },
      this);
}

std::uint64_t UserDefaults::commitCount() const {
  MutexLock lock(&m_);
  return commits_;
}

std::optional<DefaultsValue> UserDefaults::readLocked(const std::string& key) const {
  if (!db_) return std::nullopt;
  sqlite3_stmt* s = statement(&Statements::read, "SELECT kind, value FROM defaults WHERE key = ?1");
  if (!s) {
    logLine(LogLevel::Error, "UserDefaults : read of '" + key + "' failed: " + lastError(db_));
    return std::nullopt;
  }
  Reset reset(s);
  sqlite3_bind_text64(s, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return columnValue(s, 0, 1);
  if (rc != SQLITE_DONE) logLine(LogLevel::Error, "UserDefaults : read of '" + key + "' failed: " + lastError(db_));
  return std::nullopt;
}

bool UserDefaults::writeLocked(const std::string& key, const DefaultsValue& value) {
  if (!db_) return false;
  const bool inBatch = inOwnBatchLocked();
  sqlite3_stmt* s = statement(&Statements::write,
                              "INSERT INTO defaults (key, kind, value) VALUES (?1, ?2, ?3) "
                              "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value");
  Reset reset(s);
  bool ok = s && sqlite3_bind_text64(s, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_bind_int(s, 2, kindCode(value.kind())) == SQLITE_OK && bindValue(s, 3, value) &&
            sqlite3_step(s) == SQLITE_DONE;
  if (ok && inBatch) batchKeys_.push_back(key);
  if (!ok) {
    const std::string error = lastError(db_);
    logLine(LogLevel::Error,
            "UserDefaults : write of '" + key + "' failed: " + error + (inBatch ? noteBatchLossLocked() : ""));
  }
  // Counted even when it failed: the cache must not trust what it decoded before an attempt.
  ++localWrites_;
  return ok;
}

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const {
  MutexLock lock(&m_);
  return readLocked(key);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto v = object(key);
  return v ? v->stringValue() : std::nullopt;
}
std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
  auto v = object(key);
  return v ? v->integerValue() : std::nullopt;
}
std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
  auto v = object(key);
  return v ? v->doubleValue() : std::nullopt;
}
std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
  auto v = object(key);
  return v ? v->boolValue() : std::nullopt;
}
std::optional<Date> UserDefaults::date(const std::string& key) const {
  auto v = object(key);
  return v ? v->dateValue() : std::nullopt;
}
std::optional<Bytes> UserDefaults::data(const std::string& key) const {
  auto v = object(key);
  return v ? v->dataValue() : std::nullopt;
}

bool UserDefaults::setObject(const std::string& key, const DefaultsValue& value) {
  MutexLock lock(&m_);
  if (!waitForOtherBatchLocked("write of '" + key + "'")) return false;
  return writeLocked(key, value);
}
bool UserDefaults::setString(const std::string& key, const std::string& value) {
  return setObject(key, DefaultsValue::string(value));
}
bool UserDefaults::setInteger(const std::string& key, std::int64_t value) {
  return setObject(key, DefaultsValue::integer(value));
}
bool UserDefaults::setDouble(const std::string& key, double value) {
  return setObject(key, DefaultsValue::real(value));
}
bool UserDefaults::setBool(const std::string& key, bool value) { return setObject(key, DefaultsValue::boolean(value)); }
bool UserDefaults::setDate(const std::string& key, Date value) { return setObject(key, DefaultsValue::date(value)); }
bool UserDefaults::setData(const std::string& key, const Bytes& value) {
  return setObject(key, DefaultsValue::data(value));
}

bool UserDefaults::remove(const std::string& key) {
  MutexLock lock(&m_);
  if (!db_) return false;
  if (!waitForOtherBatchLocked("removal of '" + key + "'")) return false;
  const bool inBatch = inOwnBatchLocked();
  sqlite3_stmt* s = statement(&Statements::remove, "DELETE FROM defaults WHERE key = ?1");
  Reset reset(s);
  bool ok = s && sqlite3_bind_text64(s, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_DONE;
  if (ok && inBatch) batchKeys_.push_back(key);
  if (!ok) {
    const std::string error = lastError(db_);
    logLine(LogLevel::Error,
            "UserDefaults : removal of '" + key + "' failed: " + error + (inBatch ? noteBatchLossLocked() : ""));
  }
  ++localWrites_;
  return ok;
}

std::optional<DefaultsValue> UserDefaults::setIfAbsent(const std::string& key, const DefaultsValue& value) {
  MutexLock lock(&m_);
  if (!db_) return std::nullopt;
  if (!waitForOtherBatchLocked("write of '" + key + "'")) return std::nullopt;
  if (inOwnBatchLocked()) {
    // The batch's transaction already holds the database's write lock: read and write are atomic.
    std::optional<DefaultsValue> result = readLocked(key);
    if (!result && writeLocked(key, value)) result = value;
    return result;
  }
  // IMMEDIATE takes the database's write lock before the read, so no other process can slip a
  // value in between the read and the write.
  if (!exec(db_, "BEGIN IMMEDIATE")) {
    logLine(LogLevel::Error, "UserDefaults : cannot lock the store for '" + key + "': " + lastError(db_));
    return std::nullopt;
  }
  std::optional<DefaultsValue> result = readLocked(key);
  if (!result) {
    if (writeLocked(key, value)) result = value;
  }
  if (!result || !exec(db_, "COMMIT")) {
    exec(db_, "ROLLBACK");
    return std::nullopt;
  }
  return result;
}

std::string UserDefaults::stringOrCreate(const std::string& key, const std::function<std::string()>& factory) {
  if (auto existing = string(key)) return *existing;
  // The factory runs outside every lock; only its result takes part in the race.
  std::string candidate = factory ? factory() : std::string();
  MutexLock lock(&m_);
  if (!db_) return candidate;
  if (!waitForOtherBatchLocked("write of '" + key + "'")) return candidate;
  if (inOwnBatchLocked()) {
    // The batch's transaction already holds the database's write lock: read and write are atomic.
    auto current = readLocked(key);
    if (current && current->isString()) return *current->stringValue();
    writeLocked(key, DefaultsValue::string(candidate));
    return candidate;
  }
  if (!exec(db_, "BEGIN IMMEDIATE")) {
    logLine(LogLevel::Error, "UserDefaults : cannot lock the store for '" + key + "': " + lastError(db_));
    return candidate;
  }
  auto current = readLocked(key);
  if (current && current->isString()) {
    exec(db_, "COMMIT");
    return *current->stringValue();
  }
  if (!writeLocked(key, DefaultsValue::string(candidate)) || !exec(db_, "COMMIT")) {
    exec(db_, "ROLLBACK");
  }
  return candidate;
}

std::optional<UserDefaults::ChangeStamp> UserDefaults::changeStamp() const {
  MutexLock lock(&m_);
  // Every commit of any connection to the database (another process, another store object over
  // the same file, or this one) rewrites the WAL index's header before it returns, and each
  // rewrite counts up the header's change counter. Reading it costs no system call; the data
  // version below costs a read transaction with its file locks.
  if (walIndex_) {
    ChangeStamp stamp;
    stamp.localWrites = localWrites_;
    std::array<std::uint32_t, kWalIndexHeaderWords> second{};
    // Other processes write these words while they are read: each is read whole, and none is
    // read before those ahead of it (the writer's order is the reverse).
    for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i) {
      stamp.walIndexHeader[i] = __atomic_load_n(&walIndex_[i], __ATOMIC_ACQUIRE);
    }
    for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i) {
      second[i] = __atomic_load_n(&walIndex_[kWalIndexHeaderWords + i], __ATOMIC_ACQUIRE);
    }
    const std::uint8_t initialised =
        __atomic_load_n(reinterpret_cast<const std::uint8_t*>(walIndex_) + kWalIndexInitByte, __ATOMIC_ACQUIRE);
    // Copies that differ are a commit under way, and a header not yet built says nothing: the
    // data version decides then.
    if (stamp.walIndexHeader == second && stamp.walIndexHeader[0] == kWalIndexVersion && initialised != 0) {
      return stamp;
    }
  }
  // The data version moves with every commit of another connection to the database (another
  // process, or another store object over the same file); this object's own writes are counted.
  sqlite3_stmt* s = statement(&Statements::dataVersion, "PRAGMA data_version");
  if (!s) return std::nullopt;
  Reset reset(s);
  if (sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
  ChangeStamp stamp;
  stamp.dataVersion = sqlite3_column_int64(s, 0);
  stamp.localWrites = localWrites_;
  return stamp;
}

std::vector<std::string> UserDefaults::keys() const {
  MutexLock lock(&m_);
  std::vector<std::string> out;
  if (!db_) return out;
  Statement s(db_, "SELECT key FROM defaults ORDER BY key");
  if (!s.ok()) return out;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    out.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
  }
  return out;
}

// ---- UserDefaults::Batch ----

UserDefaults::Batch::Batch(UserDefaults& store) : store_(store), uncaughtAtStart_(std::uncaught_exceptions()) {
  joined_ = store_.beginBatch();
}

UserDefaults::Batch::~Batch() {
  if (joined_) store_.endBatch(std::uncaught_exceptions() > uncaughtAtStart_);
}

namespace {
constexpr const char* kSavepoint = "SAVEPOINT kelto_batch";
constexpr const char* kReleaseSavepoint = "RELEASE kelto_batch";
constexpr const char* kRollBackToSavepoint = "ROLLBACK TO kelto_batch";
}  // namespace

bool UserDefaults::inOwnBatchLocked() const {
  return batchDepth_ > 0 && batchOwner_ == std::this_thread::get_id() && db_ && !sqlite3_get_autocommit(db_);
}

bool UserDefaults::waitForOtherBatchLocked(const std::string& what) {
  const auto me = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (batchDepth_ != 0 && batchOwner_ != me) {
    if (!batchEnded_.waitUntil(m_, deadline)) break;
  }
  if (batchDepth_ == 0 || batchOwner_ == me) return true;
  logLine(LogLevel::Error, "UserDefaults : " + what + " failed: another thread's batch of writes held the store for " +
                               std::to_string(kBusyTimeoutMs / 1000) + " s");
  return false;
}

std::string UserDefaults::noteBatchLossLocked() {
  // A full disk, an I/O error or a lack of memory makes SQLite roll back the whole transaction,
  // not just the failed statement; the later writes of the batch then go through one by one.
  if (!db_ || !sqlite3_get_autocommit(db_)) return "";
  ++localWrites_;
  std::vector<std::string> lost = std::move(batchKeys_);
  batchKeys_.clear();
  for (auto& savepoint : batchSavepoints_) savepoint = {0, false};
  if (lost.empty()) return "; the batch it was part of is rolled back";
  return "; the batch it was part of is rolled back, so " + describeKeys(lost) + " are not stored either";
}

bool UserDefaults::beginBatch() {
  MutexLock lock(&m_);
  if (!db_) return false;
  if (batchDepth_ > 0 && batchOwner_ == std::this_thread::get_id()) {
    // A savepoint, so that an exception leaving only the inner scope undoes only its writes.
    const bool savepoint = !sqlite3_get_autocommit(db_) && exec(db_, kSavepoint);
    batchSavepoints_.emplace_back(batchKeys_.size(), savepoint);
    ++batchDepth_;
    return true;
  }
  if (!waitForOtherBatchLocked("a batch of writes")) return false;
  // IMMEDIATE takes the database's write lock at once: what the batch reads stays what it read
  // until it commits, and no other process writes in between.
  if (!exec(db_, "BEGIN IMMEDIATE")) {
    logLine(LogLevel::Error, "UserDefaults : cannot begin a batch of writes on '" + path_ + "': " + lastError(db_) +
                                 "; its writes go through one by one");
    return false;
  }
  batchOwner_ = std::this_thread::get_id();
  batchDepth_ = 1;
  batchKeys_.clear();
  batchSavepoints_.clear();
  return true;
}

void UserDefaults::endBatch(bool leftByException) {
  MutexLock lock(&m_);
  if (batchDepth_ == 0) return;
  const bool open = db_ && !sqlite3_get_autocommit(db_);
  if (batchDepth_ > 1) {
    const auto [keysAtStart, savepoint] = batchSavepoints_.back();
    batchSavepoints_.pop_back();
    --batchDepth_;
    if (!savepoint || !open) return;
    if (!leftByException) {
      exec(db_, kReleaseSavepoint);
      return;
    }
    // Rolling back to a savepoint keeps it open; releasing it then drops it.
    exec(db_, kRollBackToSavepoint);
    exec(db_, kReleaseSavepoint);
    ++localWrites_;
    if (keysAtStart < batchKeys_.size()) {
      std::vector<std::string> undone(batchKeys_.begin() + static_cast<std::ptrdiff_t>(keysAtStart), batchKeys_.end());
      batchKeys_.resize(keysAtStart);
      logLine(LogLevel::Error,
              "UserDefaults : a batch of writes was left by an exception; " + describeKeys(undone) + " are not stored");
    }
    return;
  }
  std::vector<std::string> keys = std::move(batchKeys_);
  batchKeys_.clear();
  batchSavepoints_.clear();
  batchDepth_ = 0;
  batchOwner_ = std::thread::id();
  if (open && (leftByException || keys.empty())) {
    // A batch that wrote nothing ends without a commit, so a launch that finds everything in
    // place flushes nothing.
    exec(db_, "ROLLBACK");
    if (!keys.empty()) {
      ++localWrites_;
      logLine(LogLevel::Error,
              "UserDefaults : a batch of writes was left by an exception; " + describeKeys(keys) + " are not stored");
    }
  } else if (open && !exec(db_, "COMMIT")) {
    const std::string error = lastError(db_);
    if (!sqlite3_get_autocommit(db_)) exec(db_, "ROLLBACK");
    ++localWrites_;
    logLine(LogLevel::Error, "UserDefaults : the batch of writes " + describeKeys(keys) +
                                 " could not be committed: " + error + "; none of them is stored");
  }
  lock.unlock();
  batchEnded_.notifyAll();
}

}  // namespace kelto::platform
