#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kelto/Date.h"
#include "platform/Sync.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelto::platform {

using Bytes = std::vector<std::uint8_t>;

// One stored value, of one of six kinds. Integers, doubles and Booleans are all numbers: the
// number accessors read any of them; dates, texts and data are only
// read as themselves.
class DefaultsValue {
 public:
  enum class Kind { String, Integer, Double, Bool, Date, Data };

  static DefaultsValue string(std::string v);
  static DefaultsValue integer(std::int64_t v);
  static DefaultsValue real(double v);
  static DefaultsValue boolean(bool v);
  static DefaultsValue date(Date v);
  static DefaultsValue data(Bytes v);

  Kind kind() const { return kind_; }
  bool isNumber() const { return kind_ == Kind::Integer || kind_ == Kind::Double || kind_ == Kind::Bool; }
  bool isString() const { return kind_ == Kind::String; }
  bool isDate() const { return kind_ == Kind::Date; }
  bool isData() const { return kind_ == Kind::Data; }

  // Numbers only (a double is truncated towards zero, a Boolean is 0 or 1).
  std::optional<std::int64_t> integerValue() const;
  std::optional<double> doubleValue() const;
  // Numbers only: non-zero is true.
  std::optional<bool> boolValue() const;
  std::optional<std::string> stringValue() const;
  std::optional<Date> dateValue() const;
  std::optional<Bytes> dataValue() const;

  // Same kind and same value (doubles and dates compared exactly).
  friend bool operator==(const DefaultsValue& a, const DefaultsValue& b) { return a.kind_ == b.kind_ && a.v_ == b.v_; }

 private:
  Kind kind_ = Kind::Integer;
  std::variant<std::int64_t, double, std::string, Bytes> v_;
};

// The persistent typed key-value store of the installation: an SQLite database in WAL mode under
// the application directory's "Library/Preferences". Every change is written through before the
// call returns (nothing to flush, nothing lost when the process is killed), except inside a Batch,
// whose changes are written through together at its end; the disk is synced only at the log's
// checkpoints, so a power cut may lose the last changes (each one whole or not at all). Every read
// asks the database, so other processes of the same installation see each change. Safe from any
// thread.
// A database that cannot be opened or read is reported as an error line and the store starts
// empty (the unreadable file is kept beside it with the suffix ".corrupt").
class UserDefaults {
 public:
  // The process's store over Platform::instance().applicationDirectory(); created at first use and
  // never destroyed.
  static UserDefaults& standard();
  // The file the standard store lives in.
  static std::string standardDatabasePath();
  // The current platform's store if it has been opened, without opening it (or the platform).
  static UserDefaults* standardIfOpened();

  // A store over the given database file (its directory is created, 0700).
  explicit UserDefaults(const std::string& databasePath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Whatever is stored under the key, of any kind; absent when nothing is.
  std::optional<DefaultsValue> object(const std::string& key) const;
  // Typed reads: absent when nothing is stored or the value cannot be read as that type (see
  // DefaultsValue: integer, double and Boolean read each other as numbers).
  std::optional<std::string> string(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<double> doubleValue(const std::string& key) const;
  std::optional<bool> boolValue(const std::string& key) const;
  std::optional<Date> date(const std::string& key) const;
  std::optional<Bytes> data(const std::string& key) const;

  // Each replaces what was under the key. False (with an error line) when the write failed.
  bool setObject(const std::string& key, const DefaultsValue& value);
  bool setString(const std::string& key, const std::string& value);
  bool setInteger(const std::string& key, std::int64_t value);
  bool setDouble(const std::string& key, double value);
  bool setBool(const std::string& key, bool value);
  bool setDate(const std::string& key, Date value);
  bool setData(const std::string& key, const Bytes& value);
  bool remove(const std::string& key);

  // Atomically, also against other processes: stores the value only when nothing is under the
  // key. Answers what is under the key afterwards (the value already there, or the new one);
  // absent only when the store failed.
  std::optional<DefaultsValue> setIfAbsent(const std::string& key, const DefaultsValue& value);
  // The text under the key; when the key holds no text, the factory's text is stored and answered,
  // atomically across threads and processes, so racing callers all answer the same text. The
  // factory runs at most once per call and only while the key holds no text. (A value of another
  // kind under the key is replaced.)
  std::string stringOrCreate(const std::string& key, const std::function<std::string()>& factory);

  // Lets the database go (waiting for another thread's batch first): from then on nothing is
  // read and every write fails, without a line. For the end of the platform's use, when its data
  // directory may be removed and its descriptors must not be held.
  void close() LOCKS_EXCLUDED(m_);

  // Every key, sorted (diagnostics and tests).
  std::vector<std::string> keys() const;

  // Identifies what the store holds: two equal stamps mean nothing was written in between, by
  // this process or by another one of the installation. Cheap enough to ask before every read of
  // a value kept decoded in memory: usually a look at memory shared with the other processes,
  // without a system call. Absent when the store cannot tell.
  struct ChangeStamp {
    // The database's WAL-index header as every connection shares it; all zero when the stamp
    // comes from the data version instead (see changeStamp).
    std::array<std::uint32_t, 12> walIndexHeader{};
    std::int64_t dataVersion = 0;
    std::uint64_t localWrites = 0;
    friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
  };
  std::optional<ChangeStamp> changeStamp() const;

  // Commits this object has made or attempted on its database since it opened it, its own set-up
  // included (diagnostics and tests: each one is a write to the log, or an attempt at one).
  std::uint64_t commitCount() const;

  // Makes the writes of one scope on one thread a single transaction with a single durable commit
  // at the scope's end: another process sees all of them or none, also when this process dies in
  // the middle. Reads in the scope see its writes; so do this process's other threads, whose
  // writes wait until the scope ends, as another process's would. Batches nest (an inner one
  // rolled back by an exception takes only its own writes with it). A scope left by an exception
  // stores none of its writes. When the transaction cannot begin or commit, one error line says
  // which writes that concerns and the store stays usable; a batch that cannot begin lets its
  // writes go through one by one, as outside a batch.
  // The owner must not wait for another thread while it holds a batch, since that thread's writes
  // wait for the batch (for at most the store's busy timeout, then they fail with an error line).
  class Batch {
   public:
    explicit Batch(UserDefaults& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    UserDefaults& store_;
    bool joined_ = false;
    int uncaughtAtStart_ = 0;
  };

  const std::string& databasePath() const { return path_; }

 private:
  struct Statements;
  bool beginBatch() LOCKS_EXCLUDED(m_);
  void endBatch(bool leftByException) LOCKS_EXCLUDED(m_);
  // Whether this thread's batch transaction is open.
  bool inOwnBatchLocked() const EXCLUSIVE_LOCKS_REQUIRED(m_);
  // Waits until no other thread's batch is open; false when the wait gave up (the caller's write
  // then fails as a busy database would).
  bool waitForOtherBatchLocked(const std::string& key) EXCLUSIVE_LOCKS_REQUIRED(m_);
  // After a failed statement of the batch: SQLite may have rolled the whole transaction back; the
  // text to add to the statement's error line.
  std::string noteBatchLossLocked() EXCLUSIVE_LOCKS_REQUIRED(m_);
  sqlite3_stmt* statement(sqlite3_stmt* Statements::*slot, const char* sql) const EXCLUSIVE_LOCKS_REQUIRED(m_);
  int open() EXCLUSIVE_LOCKS_REQUIRED(m_);  // an SQLite result code
  void openEmptyFallback() EXCLUSIVE_LOCKS_REQUIRED(m_);
  void installCommitCounter() EXCLUSIVE_LOCKS_REQUIRED(m_);
  void closeDatabase() EXCLUSIVE_LOCKS_REQUIRED(m_);
  void mapWalIndex() EXCLUSIVE_LOCKS_REQUIRED(m_);
  std::optional<DefaultsValue> readLocked(const std::string& key) const EXCLUSIVE_LOCKS_REQUIRED(m_);
  bool writeLocked(const std::string& key, const DefaultsValue& value) EXCLUSIVE_LOCKS_REQUIRED(m_);

  std::string path_;
  mutable Mutex m_;
  sqlite3* db_ GUARDED_BY(m_) = nullptr;
  // Prepared once per open database and kept: preparing costs more than the read itself.
  mutable std::unique_ptr<Statements> statements_ GUARDED_BY(m_);
  // Writes through this object, failed ones too (a failed write may still have changed the
  // file); another process's writes show in the WAL index or the data version.
  std::uint64_t localWrites_ GUARDED_BY(m_) = 0;
  // Counted by SQLite's commit hook, which runs inside calls made with the lock held.
  std::uint64_t commits_ GUARDED_BY(m_) = 0;
  // The open batch, if any: its thread, how deeply it nests, and the keys written in it (for the
  // error line when it cannot be committed).
  std::thread::id batchOwner_ GUARDED_BY(m_);
  int batchDepth_ GUARDED_BY(m_) = 0;
  std::vector<std::string> batchKeys_ GUARDED_BY(m_);
  // Per nested batch: batchKeys_' size at its start, and whether it set a savepoint.
  std::vector<std::pair<std::size_t, bool>> batchSavepoints_ GUARDED_BY(m_);
  CondVar batchEnded_;
  // SQLite's own mapping of the WAL index of this connection, while the database is in WAL mode:
  // every commit by any connection rewrites the header at its start before the commit returns.
  const std::uint32_t* walIndex_ GUARDED_BY(m_) = nullptr;
};

}  // namespace kelto::platform
