#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelto {

// A list in insertion order whose entries are also found by a key, so that adding one, finding
// one and removing the entries of one key cost O(1) however long the list is (a recipe each for
// thousands of recipes). Several entries may share a key. Not thread-safe: its owner guards it.
template <class Key, class Value>
class KeyedList {
 public:
  void append(const Key& key, Value value) {
    entries_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(entries_.end()));
  }

  bool contains(const Key& key) const { return index_.find(key) != index_.end(); }

  // Takes out every entry of the key, in list order, appending their values to out (so that the
  // caller decides where they are released). Returns how many there were.
  std::size_t removeAll(const Key& key, std::vector<Value>& out) {
    auto [first, last] = index_.equal_range(key);
    if (first == last) return 0;
    if (std::next(first) == last) {
      // One entry, the usual case: nothing to put in order.
      const auto position = first->second;
      index_.erase(first);
      out.push_back(std::move(position->second));
      entries_.erase(position);
      return 1;
    }
    std::vector<typename Entries::iterator> positions;
    for (auto it = first; it != last; ++it) positions.push_back(it->second);
    index_.erase(first, last);
    // The index keeps equal keys in no particular order; the list's order is the one that counts.
    if (positions.size() > 1) sortByListOrder(positions);
    for (auto position : positions) {
      out.push_back(std::move(position->second));
      entries_.erase(position);
    }
    return positions.size();
  }

  // Takes out everything, in list order. The index drops its entries one by one: its clear()
  // would also zero every bucket, as many as the list once held, each time the list empties.
  void clear(std::vector<Value>& out) {
    for (auto& entry : entries_) {
      index_.erase(entry.first);
      out.push_back(std::move(entry.second));
    }
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  template <class F>
  void forEach(F&& f) const {
    for (const auto& entry : entries_) f(entry.first, entry.second);
  }

  std::vector<Value> values() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
  }

 private:
  using Entries = std::list<std::pair<Key, Value>>;

  // Only for a key added more than once (rare): one walk of the list puts them in its order.
  void sortByListOrder(std::vector<typename Entries::iterator>& positions) {
    std::vector<typename Entries::iterator> ordered;
    ordered.reserve(positions.size());
    for (auto it = entries_.begin(); it != entries_.end() && ordered.size() < positions.size(); ++it) {
      for (auto position : positions) {
        if (position == it) {
          ordered.push_back(it);
          break;
        }
      }
    }
    positions.swap(ordered);
  }

  Entries entries_;
  std::unordered_multimap<Key, typename Entries::iterator> index_;
};

}  // namespace kelto
