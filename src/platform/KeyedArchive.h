#pragma once

// Keyed archives: an object graph written to bytes and read back, every object recorded under
// its archived class name and rebuilt by the decoder registered for that name.
//
// An archivable class T says how it is written through ArchiveTraits<T>. By default that reads two
// members of T (no common base class is required):
//   std::string archivedClassName() const;      // e.g. "_TtC8KeltoSdk12OneTimeAlarm"; never change it
//   void encodeWithCoder(platform::Coder&) const;
// A class that must not carry them (a public type) specialises ArchiveTraits in the code that
// archives it instead. It also needs a registered factory that builds it from a Decoder:
//   Archiver::registerClass<T>(T::kArchivedClassName, [](const Decoder& d) -> std::shared_ptr<T> {...});
// Register before the first decode (e.g. from a function-local static in the code that reads the
// archives: registrations in otherwise unreferenced files of a static library never run).
//
// Decoding never throws and never crashes on foreign bytes: garbage, an unknown class, a failed
// factory or a mistyped field yield "no object".

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelto/Date.h"

namespace kelto::platform {

using Bytes = std::vector<std::uint8_t>;

class Coder;
class Decoder;

// The archived class name and the encoder of a T. An empty name means "not archivable": such an
// object is written as null (or, as a root or a list member, not at all) rather than under a
// name that nothing decodes.
template <class T, class Enable = void>
struct ArchiveTraits {
  static_assert(
      requires(const T& object, Coder& coder) {
        { object.archivedClassName() } -> std::convertible_to<std::string>;
        object.encodeWithCoder(coder);
      },
      "T has no archiving members: include the header that specialises ArchiveTraits for it "
      "(api/PlaceArchives.h for the public place classes)");
  static std::string archivedClassName(const T& object) { return object.archivedClassName(); }
  static void encodeWithCoder(const T& object, Coder& coder) { object.encodeWithCoder(coder); }
};

// A reference to any archivable object, whatever its class:
// what unarchiving answers when the caller does not name a type, and an element of a mixed list.
class ArchivedObject {
 public:
  ArchivedObject() = default;

  template <class T>
  static ArchivedObject of(std::shared_ptr<T> object) {
    ArchivedObject o;
    if (!object) return o;
    using U = std::remove_const_t<T>;
    std::shared_ptr<U> p = std::const_pointer_cast<U>(std::move(object));
    o.className_ = ArchiveTraits<U>::archivedClassName(*p);
    if (o.className_.empty()) return ArchivedObject{};
    o.type_ = &typeid(U);
    o.thrower_ = [](void* raw) { throw static_cast<U*>(raw); };
    o.encoder_ = [](const void* raw, Coder& coder) {
      ArchiveTraits<U>::encodeWithCoder(*static_cast<const U*>(raw), coder);
    };
    o.object_ = std::move(p);
    return o;
  }

  explicit operator bool() const { return object_ != nullptr; }
  // The archived class name (as recorded in the archive, or as the object gives it).
  const std::string& className() const { return className_; }

  // The object as a U when it is one (its own class or a public base of it); null otherwise.
  template <class U>
  std::shared_ptr<U> as() const {
    if (!object_) return nullptr;
    using V = std::remove_const_t<U>;
    if (*type_ == typeid(V)) return std::shared_ptr<U>(object_, static_cast<V*>(object_.get()));
    try {
      thrower_(object_.get());
    } catch (V* converted) {
      return std::shared_ptr<U>(object_, converted);
    } catch (...) {
    }
    return nullptr;
  }

  void encodeWithCoder(Coder& coder) const {
    if (object_) encoder_(object_.get(), coder);
  }

  // Identity: the same object.
  friend bool operator==(const ArchivedObject& a, const ArchivedObject& b) { return a.object_ == b.object_; }

 private:
  std::shared_ptr<void> object_;
  std::string className_;
  const std::type_info* type_ = nullptr;
  void (*thrower_)(void*) = nullptr;
  void (*encoder_)(const void*, Coder&) = nullptr;
};

// Every member as a T; absent when any member is not one.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> castArchivedList(const std::vector<ArchivedObject>& list) {
  std::vector<std::shared_ptr<T>> out;
  out.reserve(list.size());
  for (const auto& o : list) {
    auto t = o.template as<T>();
    if (!t) return std::nullopt;
    out.push_back(std::move(t));
  }
  return out;
}

// The members that are Ts, in order; the others are left out.
template <class T>
std::vector<std::shared_ptr<T>> archivedMembersOf(const std::vector<ArchivedObject>& list) {
  std::vector<std::shared_ptr<T>> out;
  out.reserve(list.size());
  for (const auto& o : list) {
    if (auto t = o.template as<T>()) out.push_back(std::move(t));
  }
  return out;
}

// Writes the keyed fields of one object. A key written twice keeps the last value.
class Coder {
 public:
  void encodeDate(const std::string& key, Date value);
  // Exact: any double (NaN, infinities and -0.0 included) reads back bit for bit.
  void encodeDouble(const std::string& key, double value);
  void encodeInteger(const std::string& key, std::int64_t value);
  void encodeBool(const std::string& key, bool value);
  void encodeString(const std::string& key, std::string_view value);
  void encodeIntegerList(const std::string& key, const std::vector<std::int64_t>& values);

  // A nested object, archived under its own class name with its own keys. Null writes a null
  // object (decoded as null).
  template <class T>
  void encodeObject(const std::string& key, const T& object) {
    std::string className = ArchiveTraits<T>::archivedClassName(object);
    if (className.empty()) {
      putNull(key);
      return;
    }
    Coder child;
    ArchiveTraits<T>::encodeWithCoder(object, child);
    putObject(key, className, std::move(child));
  }
  template <class T>
  void encodeObject(const std::string& key, const std::shared_ptr<T>& object) {
    if (object) {
      encodeObject(key, *object);
    } else {
      putNull(key);
    }
  }
  void encodeObject(const std::string& key, const ArchivedObject& object);

  // A list of objects of any archivable classes, in order (null members are skipped).
  template <class T>
  void encodeObjectList(const std::string& key, const std::vector<std::shared_ptr<T>>& objects) {
    std::vector<ArchivedObject> list;
    list.reserve(objects.size());
    for (const auto& o : objects) {
      if (o) list.push_back(ArchivedObject::of(o));
    }
    encodeObjectList(key, list);
  }
  void encodeObjectList(const std::string& key, const std::vector<ArchivedObject>& objects);

  // The encoded form of one object with this coder's fields (used by Archiver).
  nlohmann::json objectJson(const std::string& className) const;

 private:
  void putObject(const std::string& key, const std::string& className, Coder child);
  void putNull(const std::string& key);
  nlohmann::json fields_ = nlohmann::json::object();
};

// Reads the keyed fields of one object. Every read answers absent (or null) when the key is
// missing or holds another kind of value; a factory that needs a field should then give no object.
class Decoder {
 public:
  bool containsKey(const std::string& key) const;
  // The archived class name of the object being decoded.
  const std::string& className() const { return className_; }

  std::optional<Date> decodeDate(const std::string& key) const;             // dates only
  std::optional<double> decodeDouble(const std::string& key) const;         // doubles and integers
  std::optional<std::int64_t> decodeInteger(const std::string& key) const;  // integers only
  std::optional<bool> decodeBool(const std::string& key) const;             // Booleans only
  std::optional<std::string> decodeString(const std::string& key) const;
  std::optional<std::vector<std::int64_t>> decodeIntegerList(const std::string& key) const;

  // The nested object, decoded by the factory of its recorded class; null when missing, null,
  // of an unknown class, undecodable, or not a T.
  template <class T>
  std::shared_ptr<T> decodeObject(const std::string& key) const {
    return decodeArchivedObject(key).template as<T>();
  }
  ArchivedObject decodeArchivedObject(const std::string& key) const;

  // The whole list; absent when the key holds no list or any member does not decode to a T.
  template <class T>
  std::optional<std::vector<std::shared_ptr<T>>> decodeObjectList(const std::string& key) const {
    auto list = decodeArchivedObjectList(key);
    if (!list) return std::nullopt;
    return castArchivedList<T>(*list);
  }
  std::optional<std::vector<ArchivedObject>> decodeArchivedObjectList(const std::string& key) const;

  Decoder(const nlohmann::json& fields, std::string className, int depth)
      : fields_(&fields), className_(std::move(className)), depth_(depth) {}

 private:
  const nlohmann::json* field(const std::string& key, const char* tag) const;
  const nlohmann::json* fields_;
  std::string className_;
  int depth_;
};

// Archiving entry points and the process-wide class registry. Safe from any thread.
class Archiver {
 public:
  template <class T>
  using Factory = std::function<std::shared_ptr<T>(const Decoder&)>;

  // Binds a class name to the factory that rebuilds it; a later registration of the same name
  // replaces the earlier one.
  template <class T>
  static void registerClass(const std::string& className, Factory<T> factory) {
    registerErased(className, [f = std::move(factory)](const Decoder& d) { return ArchivedObject::of(f(d)); });
  }
  static bool isRegistered(const std::string& className);

  // The archived class name of a library class, in the fixed pattern of stored archives:
  // swiftClassName("OneTimeAlarm") == "_TtC8KeltoSdk12OneTimeAlarm".
  static std::string swiftClassName(std::string_view className);

  // The archive of one root object.
  template <class T>
  static Bytes archive(const T& root) {
    const std::string className = ArchiveTraits<T>::archivedClassName(root);
    if (className.empty()) return {};
    Coder coder;
    ArchiveTraits<T>::encodeWithCoder(root, coder);
    return finish(coder.objectJson(className));
  }
  template <class T>
  static Bytes archive(const std::shared_ptr<T>& root) {
    return root ? archive(*root) : Bytes{};
  }
  static Bytes archive(const ArchivedObject& root);
  // One archive of a whole list, in order (null members are skipped).
  template <class T>
  static Bytes archiveList(const std::vector<std::shared_ptr<T>>& objects) {
    std::vector<ArchivedObject> list;
    list.reserve(objects.size());
    for (const auto& o : objects) {
      if (o) list.push_back(ArchivedObject::of(o));
    }
    return archiveList(list);
  }
  static Bytes archiveList(const std::vector<ArchivedObject>& objects);

  // The root object; empty for garbage, a list archive, an unknown class or a failed factory.
  static ArchivedObject unarchive(const Bytes& bytes);
  template <class T>
  static std::shared_ptr<T> unarchiveAs(const Bytes& bytes) {
    return unarchive(bytes).template as<T>();
  }
  // The list of a list archive; absent for anything else or when any member does not decode.
  static std::optional<std::vector<ArchivedObject>> unarchiveList(const Bytes& bytes);
  template <class T>
  static std::optional<std::vector<std::shared_ptr<T>>> unarchiveListAs(const Bytes& bytes) {
    auto list = unarchiveList(bytes);
    if (!list) return std::nullopt;
    return castArchivedList<T>(*list);
  }

  // Internal: decodes one encoded object (used by Decoder for nested objects).
  static ArchivedObject decodeObjectJson(const nlohmann::json& object, int depth);

 private:
  static void registerErased(const std::string& className, std::function<ArchivedObject(const Decoder&)> factory);
  static Bytes finish(nlohmann::json root);
};

}  // namespace kelto::platform
