#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "portainer/client/json.h"

namespace pctl {

/// Some records of one decoded stack list, in list order. The list is shared, not copied: a
/// selection costs a pointer per record and stays valid after the stacks are loaded again.
class StackRecords {
 public:
  using List = std::vector<Json>;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using pointer = const Json*;
    using reference = const Json&;

    Iterator() = default;
    explicit Iterator(std::vector<const Json*>::const_iterator at) : at_(at) {}
    const Json& operator*() const { return **at_; }
    const Json* operator->() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    std::vector<const Json*>::const_iterator at_;
  };

  StackRecords() = default;
  /// Every record of |list|.
  explicit StackRecords(std::shared_ptr<const List> list);
  /// The records of |list| that |picked| points at (each must be an element of |list|).
  StackRecords(std::shared_ptr<const List> list, std::vector<const Json*> picked)
      : list_(std::move(list)), picked_(std::move(picked)) {}

  Iterator begin() const { return Iterator(picked_.begin()); }
  Iterator end() const { return Iterator(picked_.end()); }
  std::size_t size() const { return picked_.size(); }
  bool empty() const { return picked_.empty(); }
  const Json& operator[](std::size_t i) const { return *picked_[i]; }

 private:
  std::shared_ptr<const List> list_;
  std::vector<const Json*> picked_;
};

}  // namespace pctl
