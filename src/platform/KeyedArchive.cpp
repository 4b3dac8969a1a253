/*
 * Turns object graphs into JSON text and back. On the way out a Coder collects one object's tagged
 * fields, nested objects go through a child Coder, and Archiver::finish adds the archiver name and
 * version and dumps the bytes. On the way in parseArchive checks that wrapper, then
 * decodeObjectJson finds the factory registered for the recorded class name and hands it a Decoder
 * over the fields; nested reads come back to decodeObjectJson one level deeper. The factory
 * registry is shared between threads behind a lock, and a class must be registered before its
 * archives are read.
 */
#include "platform/KeyedArchive.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/JsonAccess.h"
#include "kelto/JsonValue.h"
#include "platform/Log.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"

namespace kelto::platform {
namespace {

// Archive layout (JSON text):
//   {"archiver": "KeltoKeyedArchive", "version": 1, "root": OBJECT}   or ... "list": [OBJECT, ...]
//   OBJECT = {"class": "<archived class name>", "fields": {"<key>": FIELD, ...}}
//   FIELD  = {"date": n} | {"double": n} | {"integer": n} | {"bool": b} | {"string": s}
//          | {"object": OBJECT or null} | {"objects": [OBJECT, ...]} | {"integers": [n, ...]}
// Finite doubles are written in their shortest exact form; NaN and infinities as the hexadecimal
// text of their bits, so every double reads back bit for bit. Text that is not valid UTF-8 is
// kept as {"stringHex": "..."} of its bytes.
constexpr const char* kArchiverName = "KeltoKeyedArchive";
// parseArchive tests for equality, so raising this number makes archives already stored unreadable
// unless that test also accepts the old one.
constexpr int kVersion = 1;
// Deeper nesting than any library object graph has is treated as foreign data.
constexpr int kMaxDepth = 64;

nlohmann::json encodeDoubleValue(double v) {
  // JSON has no notation for NaN or infinity, and nlohmann::json dumps them as null, which would
  // lose the value. Positive infinity becomes "0x7ff0000000000000" instead.
  if (std::isfinite(v)) return v;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, bits);
  return std::string(text);
}

std::optional<double> decodeDoubleValue(const nlohmann::json& j) {
  if (j.is_number()) return j.get<double>();
  if (!j.is_string()) return std::nullopt;
  const auto& s = j.get_ref<const std::string&>();
  if (s.size() != 18 || s[0] != '0' || s[1] != 'x') return std::nullopt;
  std::uint64_t bits = 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    char c = s[i];
    // Lowercase digits alone are accepted because PRIx64 writes lowercase. The size test above
    // leaves exactly 16 digits, so the shifts fill the 64 bits without overflow.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    bits = (bits << 4) | static_cast<std::uint64_t>(d);
  }
  double v;
  std::memcpy(&v, &bits, sizeof v);
  if (std::isfinite(v)) return std::nullopt;  // finite values are always written as numbers
  return v;
}

std::string toHex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  // The loop variable is unsigned because a negative char would index before the table. Byte 0xE9
  // gives indexes 14 and 9, written "e9".
  for (unsigned char c : s) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

// Reverses toHex: "e9" gives (14 << 4) | 9 = 233. An odd length or a foreign digit makes the whole
// text absent, while an empty input gives an empty string.
std::optional<std::string> fromHex(const std::string& s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

nlohmann::json field(const char* tag, nlohmann::json value) {
  nlohmann::json f = nlohmann::json::object();
  f[tag] = std::move(value);
  return f;
}

struct Registry {
  SharedMutex m;
  std::unordered_map<std::string, std::shared_ptr<const std::function<ArchivedObject(const Decoder&)>>> factories
      GUARDED_BY(m);
};

Registry& registry() {
  // Never deleted, so lookups keep working while static objects are destroyed at exit.
  static auto* r = new Registry;
  return *r;
}

// Hands out shared ownership so that the caller can run the factory after the lock is released. A
// factory that decodes nested objects comes back here, and one replaced during its call stays
// alive until it returns.
std::shared_ptr<const std::function<ArchivedObject(const Decoder&)>> factoryFor(const std::string& name) {
  auto& r = registry();
  ReaderMutexLock lock(&r.m);
  auto it = r.factories.find(name);
  return it == r.factories.end() ? nullptr : it->second;
}

// Recurses through encodeWithCoder for nested objects, so the graph must have no cycles. An object
// reached by two paths is written twice and comes back as two objects.
nlohmann::json encodeArchived(const ArchivedObject& o) {
  if (!o) return nullptr;
  Coder child;
  o.encodeWithCoder(child);
  return child.objectJson(o.className());
}

std::optional<nlohmann::json> parseArchive(const Bytes& bytes) {
  if (bytes.empty()) return std::nullopt;
  // The JSON reader's own bound on nesting holds for stored archives too.
  auto parsed = JsonValue::parse(bytes);
  if (!parsed.value) return std::nullopt;
  nlohmann::json j = std::move(JsonAccess::raw(*parsed.value));
  if (!j.is_object()) return std::nullopt;
  auto a = j.find("archiver");
  auto v = j.find("version");
  if (a == j.end() || !a->is_string() || *a != kArchiverName) return std::nullopt;
  // The integer test comes first because nlohmann::json compares 1.0 and 1 as equal, so a version
  // of 1.0 would otherwise pass.
  if (v == j.end() || !v->is_number_integer() || *v != kVersion) return std::nullopt;
  return j;
}

}  // namespace

// ---- Coder ----

void Coder::encodeDate(const std::string& key, Date value) { fields_[key] = field("date", encodeDoubleValue(value)); }

void Coder::encodeDouble(const std::string& key, double value) {
  fields_[key] = field("double", encodeDoubleValue(value));
}

void Coder::encodeInteger(const std::string& key, std::int64_t value) { fields_[key] = field("integer", value); }

void Coder::encodeBool(const std::string& key, bool value) { fields_[key] = field("bool", value); }

// dump throws on text that is not UTF-8, and one such string would cost the whole archive. The
// separate tag tells decodeString to undo the hex.
void Coder::encodeString(const std::string& key, std::string_view value) {
  if (isValidUtf8(value)) {
    fields_[key] = field("string", std::string(value));
  } else {
    fields_[key] = field("stringHex", toHex(value));
  }
}

void Coder::encodeIntegerList(const std::string& key, const std::vector<std::int64_t>& values) {
  fields_[key] = field("integers", nlohmann::json(values));
}

void Coder::encodeObject(const std::string& key, const ArchivedObject& object) {
  fields_[key] = field("object", encodeArchived(object));
}

void Coder::encodeObjectList(const std::string& key, const std::vector<ArchivedObject>& objects) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& o : objects) {
    // A null must not reach the list, since decodeArchivedObjectList gives up the whole list when
    // one member does not decode.
    if (o) list.push_back(encodeArchived(o));
  }
  fields_[key] = field("objects", std::move(list));
}

nlohmann::json Coder::objectJson(const std::string& className) const {
  nlohmann::json o = nlohmann::json::object();
  o["class"] = className;
  o["fields"] = fields_;
  return o;
}

// Builds the same shape as objectJson but moves the child's fields instead of copying them.
void Coder::putObject(const std::string& key, const std::string& className, Coder child) {
  nlohmann::json o = nlohmann::json::object();
  o["class"] = className;
  o["fields"] = std::move(child.fields_);
  fields_[key] = field("object", std::move(o));
}

void Coder::putNull(const std::string& key) { fields_[key] = field("object", nullptr); }

// ---- Decoder ----

const nlohmann::json* Decoder::field(const std::string& key, const char* tag) const {
  // The pointer returned below refers into the parsed archive, so it is valid while that JSON
  // lives. A key stored under another tag gives null, the same as a missing key.
  if (!fields_ || !fields_->is_object()) return nullptr;
  auto it = fields_->find(key);
  if (it == fields_->end() || !it->is_object()) return nullptr;
  auto v = it->find(tag);
  if (v == it->end()) return nullptr;
  return &*v;
}

// Looks at the key alone: a null object or a value of any kind counts as present, even where the
// typed reads answer absent.
bool Decoder::containsKey(const std::string& key) const {
  return fields_ && fields_->is_object() && fields_->find(key) != fields_->end();
}

std::optional<Date> Decoder::decodeDate(const std::string& key) const {
  const auto* v = field(key, "date");
  return v ? decodeDoubleValue(*v) : std::nullopt;
}

std::optional<double> Decoder::decodeDouble(const std::string& key) const {
  if (const auto* v = field(key, "double")) return decodeDoubleValue(*v);
  // Lets a field written by encodeInteger be read as a double, so 5 gives 5.0. Integers beyond
  // 2^53 may be rounded.
  if (const auto* v = field(key, "integer"); v && v->is_number_integer()) return v->get<double>();
  return std::nullopt;
}

std::optional<std::int64_t> Decoder::decodeInteger(const std::string& key) const {
  const auto* v = field(key, "integer");
  if (!v || !v->is_number_integer()) return std::nullopt;
  // is_number_integer also holds for unsigned values. Without this bound 9223372036854775808, one
  // above INT64_MAX, would turn negative in the conversion below.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<bool> Decoder::decodeBool(const std::string& key) const {
  const auto* v = field(key, "bool");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> Decoder::decodeString(const std::string& key) const {
  if (const auto* v = field(key, "string"); v && v->is_string()) return v->get<std::string>();
  if (const auto* v = field(key, "stringHex"); v && v->is_string()) return fromHex(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> Decoder::decodeIntegerList(const std::string& key) const {
  const auto* v = field(key, "integers");
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One member of the wrong kind makes the whole list absent, so callers never get a shortened
    // list. An empty array still gives an empty list.
    if (!e.is_number_integer()) return std::nullopt;
    if (e.is_number_unsigned() && e.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    out.push_back(e.get<std::int64_t>());
  }
  return out;
}

ArchivedObject Decoder::decodeArchivedObject(const std::string& key) const {
  const auto* v = field(key, "object");
  if (!v || v->is_null()) return {};
  // Passing the depth on is what lets decodeObjectJson stop at kMaxDepth, whichever factories are
  // involved.
  return Archiver::decodeObjectJson(*v, depth_ + 1);
}

std::optional<std::vector<ArchivedObject>> Decoder::decodeArchivedObjectList(const std::string& key) const {
  const auto* v = field(key, "objects");
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<ArchivedObject> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto o = Archiver::decodeObjectJson(e, depth_ + 1);
    if (!o) return std::nullopt;
    out.push_back(std::move(o));
  }
  return out;
}

// ---- Archiver ----

void Archiver::registerErased(const std::string& className, std::function<ArchivedObject(const Decoder&)> factory) {
  auto& r = registry();
  // Built before the lock is taken, so that writers hold it just for the map update.
  auto shared = std::make_shared<const std::function<ArchivedObject(const Decoder&)>>(std::move(factory));
  WriterMutexLock lock(&r.m);
  r.factories[className] = std::move(shared);
}

bool Archiver::isRegistered(const std::string& className) { return factoryFor(className) != nullptr; }

std::string Archiver::swiftClassName(std::string_view className) {
  return "_TtC8KeltoSdk" + std::to_string(className.size()) + std::string(className);
}

Bytes Archiver::finish(nlohmann::json root) {
  nlohmann::json archive = nlohmann::json::object();
  archive["archiver"] = kArchiverName;
  archive["version"] = kVersion;
  // The shape of the JSON picks the key: archiveList passes an array, while a single encoded
  // object is a JSON object. unarchive looks for "root" and unarchiveList for "list", so neither
  // reads the other's archives.
  if (root.is_array()) {
    archive["list"] = std::move(root);
  } else {
    archive["root"] = std::move(root);
  }
  std::string text;
  try {
    text = archive.dump();
  } catch (const std::exception& e) {
    // Every text is checked before it is stored, so this means a class name that is not UTF-8.
    logLine(LogLevel::Error, std::string("KeyedArchive.archive : cannot write the archive: ") + e.what());
    // Empty bytes stand for failure here, and parseArchive answers absent for them.
    return {};
  }
  return Bytes(text.begin(), text.end());
}

Bytes Archiver::archive(const ArchivedObject& root) {
  if (!root) return {};
  return finish(encodeArchived(root));
}

Bytes Archiver::archiveList(const std::vector<ArchivedObject>& objects) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& o : objects) {
    if (o) list.push_back(encodeArchived(o));
  }
  return finish(std::move(list));
}

ArchivedObject Archiver::decodeObjectJson(const nlohmann::json& object, int depth) {
  // The root has depth 0, so depth 64 is still decoded and depth 65 gives no object.
  if (depth > kMaxDepth || !object.is_object()) return {};
  auto c = object.find("class");
  auto f = object.find("fields");
  if (c == object.end() || !c->is_string() || f == object.end() || !f->is_object()) return {};
  const std::string& className = c->get_ref<const std::string&>();
  auto factory = factoryFor(className);
  if (!factory) return {};
  // Exceptions stop at the object whose factory threw. An enclosing factory sees an empty nested
  // object and can decide for itself whether it can do without it.
  try {
    // The decoder keeps a pointer to the fields, not a copy, so a factory must not hold on to it
    // after returning.
    Decoder decoder(*f, className, depth);
    return (*factory)(decoder);
  } catch (const std::exception& e) {
    logLine(LogLevel::Error, "KeyedArchive.unarchive : decoder of '" + className + "' failed: " + e.what());
  } catch (...) {
    logLine(LogLevel::Error, "KeyedArchive.unarchive : decoder of '" + className + "' failed");
  }
  return {};
}

ArchivedObject Archiver::unarchive(const Bytes& bytes) {
  auto archive = parseArchive(bytes);
  if (!archive) return {};
  auto root = archive->find("root");
  if (root == archive->end()) return {};
  return decodeObjectJson(*root, 0);
}

std::optional<std::vector<ArchivedObject>> Archiver::unarchiveList(const Bytes& bytes) {
  auto archive = parseArchive(bytes);
  if (!archive) return std::nullopt;
  auto list = archive->find("list");
  if (list == archive->end() || !list->is_array()) return std::nullopt;
  std::vector<ArchivedObject> out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    auto o = decodeObjectJson(e, 0);
    // All or nothing: a single unknown class or failed factory makes the list absent, so a caller
    // cannot mistake a partial list for the full one.
    if (!o) return std::nullopt;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace kelto::platform
