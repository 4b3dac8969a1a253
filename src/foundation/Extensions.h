#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelto/Date.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"

namespace kelto {

// List operations with the edge rules the library depends on: all() and any() of an empty list are
// false, min() keeps the first of equal minima, avg() of an empty list is nothing.
struct Array {
  Array() = delete;

  // Positions (from 0, ascending) of the elements for which the predicate holds.
  template <class T, class P>
  static std::vector<std::size_t> getIndexes(const std::vector<T>& list, P&& predicate) {
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (predicate(list[i])) indexes.push_back(i);
    }
    return indexes;
  }

  // Removes every element for which the predicate holds (the predicate runs once per element, in
  // order, before anything is removed) and answers how many went. The rest keep their order.
  template <class T, class P>
  static std::size_t removeElements(std::vector<T>& list, P&& predicate) {
    const std::vector<std::size_t> indexes = getIndexes(list, std::forward<P>(predicate));
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(indexes[k] - k));
    }
    return indexes.size();
  }

  // The smallest element by the comparator ((a, b) -> negative when a < b); the first of equal minima.
  template <class T, class C>
  static std::optional<T> min(const std::vector<T>& list, C&& comparator) {
    if (list.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (comparator(list[i], list[best]) < 0) best = i;
    }
    return list[best];
  }

  template <class T, class S>
  static double sum(const std::vector<T>& list, S&& selector) {
    double total = 0.0;
    for (const T& element : list) total += static_cast<double>(selector(element));
    return total;
  }

  template <class T, class S>
  static std::optional<double> avg(const std::vector<T>& list, S&& selector) {
    if (list.empty()) return std::nullopt;
    return sum(list, std::forward<S>(selector)) / static_cast<double>(list.size());
  }

  // The elements from position n on; a negative count counts as 0.
  template <class T>
  static std::vector<T> skip(const std::vector<T>& list, long long n) {
    if (n < 0) n = 0;
    if (static_cast<unsigned long long>(n) >= list.size()) return {};
    return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
  }

  // The last n elements; the whole list when n is at least its size; empty when n <= 0.
  template <class T>
  static std::vector<T> takeLast(const std::vector<T>& list, long long n) {
    if (n <= 0) return {};
    const long long size = static_cast<long long>(list.size());
    return skip(list, size - n > 0 ? size - n : 0);
  }

  // False for an empty list; else whether the predicate holds for every element (stops at the first failure).
  template <class T, class P>
  static bool all(const std::vector<T>& list, P&& predicate) {
    if (list.empty()) return false;
    for (const T& element : list) {
      if (!predicate(element)) return false;
    }
    return true;
  }

  // False for an empty list; else whether the predicate holds for some element (stops at the first).
  template <class T, class P>
  static bool any(const std::vector<T>& list, P&& predicate) {
    if (list.empty()) return false;
    return !all(list, [&predicate](const T& element) { return !predicate(element); });
  }

  // The elements as a platform list of archivable objects, in order (null elements are skipped).
  template <class T>
  static std::vector<platform::ArchivedObject> convertToNSArray(const std::vector<std::shared_ptr<T>>& list) {
    std::vector<platform::ArchivedObject> objects;
    objects.reserve(list.size());
    for (const auto& element : list) {
      if (element) objects.push_back(platform::ArchivedObject::of(element));
    }
    return objects;
  }

  // The platform list's elements, in order, each taken as a T (an element that is not a T is left out).
  template <class T>
  static std::vector<std::shared_ptr<T>> convertToTypedArray(const std::vector<platform::ArchivedObject>& objects) {
    return platform::archivedMembersOf<T>(objects);
  }

  // The transform's present results, in order. The transform answers a std::optional<U> or a
  // pointer-like value (a null one being "nothing").
  template <class T, class F>
  static auto mapNonNulls(const std::vector<T>& list, F&& transform) {
    using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
    if constexpr (isOptional<R>::value) {
      std::vector<typename R::value_type> out;
      for (const T& element : list) {
        R r = transform(element);
        if (r) out.push_back(std::move(*r));
      }
      return out;
    } else {
      std::vector<R> out;
      for (const T& element : list) {
        R r = transform(element);
        if (r != nullptr) out.push_back(std::move(r));
      }
      return out;
    }
  }

 private:
  template <class X>
  struct isOptional : std::false_type {};
  template <class X>
  struct isOptional<std::optional<X>> : std::true_type {};
};

struct Double {
  Double() = delete;

  // -1, 1, or 0 (equal, or either not a number).
  static int compareTo(double value, double other) {
    if (value < other) return -1;
    if (value > other) return 1;
    return 0;
  }

  // Rounded to n decimals (n may be negative), halves away from zero; the product is taken in
  // double precision before rounding, so 0.125 to 2 decimals is 0.13.
  static double roundByNumDecimals(double value, int numDecimals) {
    const double p = std::pow(10.0, static_cast<double>(numDecimals));
    return std::round(value * p) / p;
  }
};

struct String {
  String() = delete;

  // Case-sensitive prefix test.
  static bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
  }
};

// Shifts between the instant and local wall-clock time by the default time zone's offset from GMT
// (whole seconds) taken at the date each is applied to; around a daylight-saving change the two
// are therefore not exact inverses.
struct DateExtensions {
  DateExtensions() = delete;
  static Date toLocalTime(Date date);
  static Date toGlobalTime(Date date);
};

// Archivable objects in the user-defaults store: under a key lies one keyed archive (data). Every
// operation works on the standard store unless given another; none asks the store to flush.
// Stored data that does not decode counts as absent.
struct UserDefaultsExtensions {
  UserDefaultsExtensions() = delete;

  // The A stored under the key; otherwise (nothing, not data, not decodable, another class) a new
  // one from the factory, stored at once. A factory answering null is logged and answered as null.
  template <class A, class F>
  static std::shared_ptr<A> getOrCreateObject(const std::string& key, F&& valueFactory,
                                              platform::UserDefaults& defaults = platform::UserDefaults::standard()) {
    if (auto bytes = storedData(key, "getOrCreateObject", defaults)) {
      if (auto stored = platform::Archiver::unarchiveAs<A>(*bytes)) return stored;
      reportUndecodable(key, "getOrCreateObject");
    }
    std::shared_ptr<A> created = valueFactory();
    if (!created) {
      reportNullFactory(key);
      return nullptr;
    }
    setAndEncodeObject(*created, key, defaults);
    return created;
  }

  template <class A>
  static void setAndEncodeObject(const A& value, const std::string& forKey,
                                 platform::UserDefaults& defaults = platform::UserDefaults::standard()) {
    defaults.setData(forKey, platform::Archiver::archive(value));
  }
  template <class A>
  static void setAndEncodeObject(const std::shared_ptr<A>& value, const std::string& forKey,
                                 platform::UserDefaults& defaults = platform::UserDefaults::standard()) {
    if (!value) {
      reportNullValue(forKey);
      return;
    }
    setAndEncodeObject(*value, forKey, defaults);
  }

  // The object decoded from the data under the key; empty when nothing decodable is there.
  // Something stored that does not decode is dropped with an error line naming the key.
  static platform::ArchivedObject getObject(const std::string& forKey,
                                            platform::UserDefaults& defaults = platform::UserDefaults::standard());
  // The same, taken as a T (null, with the same line, when it is not one).
  template <class T>
  static std::shared_ptr<T> getObject(const std::string& forKey,
                                      platform::UserDefaults& defaults = platform::UserDefaults::standard()) {
    platform::ArchivedObject object = getObject(forKey, defaults);
    if (!object) return nullptr;
    std::shared_ptr<T> typed = object.template as<T>();
    if (!typed) reportUndecodable(forKey, "getObject");
    return typed;
  }

  // One keyed archive of the whole list (null elements are skipped).
  template <class T>
  static void setAndEncodeArray(const std::vector<std::shared_ptr<T>>& list, const std::string& forKey,
                                platform::UserDefaults& defaults = platform::UserDefaults::standard()) {
    setAndEncodeArray(Array::convertToNSArray(list), forKey, defaults);
  }
  static void setAndEncodeArray(const std::vector<platform::ArchivedObject>& list, const std::string& forKey,
                                platform::UserDefaults& defaults = platform::UserDefaults::standard());

  // The list under the key; empty when nothing is there or it does not decode to a list (then
  // with an error line naming the key).
  static std::vector<platform::ArchivedObject> getArray(
      const std::string& forKey, platform::UserDefaults& defaults = platform::UserDefaults::standard());

 private:
  // The data under the key; absent when nothing is stored, and also, with an error line, when
  // what is stored is not data.
  static std::optional<platform::Bytes> storedData(const std::string& key, const char* operation,
                                                   platform::UserDefaults& defaults);
  // The line for a stored value that does not decode: the key only, never the value.
  static void reportUndecodable(const std::string& key, const char* operation);
  static void reportNullFactory(const std::string& key);
  static void reportNullValue(const std::string& key);
};

}  // namespace kelto
