#include "portainer/container_list.h"

#include <algorithm>

#include "portainer/json.h"

namespace pctl {
namespace {

/// Streams the document and keeps only the three fields of each top-level record. Nesting is
/// tracked by a counter, so no depth of nesting costs memory or stack.
class ContainerFieldsReader : public nlohmann::json_sax<Json> {
 public:
  explicit ContainerFieldsReader(ContainerList& list) : list_(list) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ == 2 && in_record_object_) {
      member_ = name == "Names"   ? Member::kNames
                : name == "Id"    ? Member::kId
                : name == "Image" ? Member::kImage
                                  : Member::kOther;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // Every failure is thrown as a parse_error, also a number beyond the range of a double
    // (which the parser reports as out_of_range): either way the text cannot be read.
    if (const auto* error = dynamic_cast<const Json::parse_error*>(&e)) throw *error;
    throw Json::parse_error::create(101, position, e.what(), nullptr);
  }

 private:
  enum class Member { kOther, kNames, kId, kImage };

  ContainerFields& record() { return list_.rows.back(); }

  /// A scalar (|text| for a string, else nullptr).
  bool value(const std::string* text) {
    if (depth_ == 0) {
      list_.not_a_list = true;
    } else if (depth_ == 1) {
      if (list_.usable()) list_.rows.emplace_back();  // a record that is no object: no fields
    } else if (depth_ == 2 && in_record_object_) {
      set_member(text);
    } else if (depth_ == 3 && in_names_ && !names_seen_first_) {
      names_seen_first_ = true;
      if (text != nullptr) {
        std::string name = *text;
        std::erase(name, '/');
        record().name = std::move(name);
      }
    }
    return true;
  }

  void set_member(const std::string* text) {
    std::optional<std::string> member = text ? std::optional<std::string>(*text) : std::nullopt;
    if (member_ == Member::kId) record().id = std::move(member);
    if (member_ == Member::kImage) record().image = std::move(member);
    if (member_ == Member::kNames) record().name.reset();  // Names that is no list
  }

  bool open(bool object) {
    if (depth_ == 0 && object) list_.not_a_list = true;
    if (depth_ == 1 && list_.usable()) {
      list_.rows.emplace_back();
      in_record_object_ = object;
    }
    if (depth_ == 2 && in_record_object_) {
      if (member_ == Member::kNames && !object) {
        record().name.reset();
        in_names_ = true;
        names_seen_first_ = false;
      } else {
        set_member(nullptr);
      }
    }
    if (depth_ == 3 && in_names_ && !names_seen_first_) names_seen_first_ = true;  // not a string
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 2) in_names_ = false;
    if (depth_ == 1) in_record_object_ = false;
    return true;
  }

  ContainerList& list_;
  std::size_t depth_ = 0;
  bool in_record_object_ = false;
  bool in_names_ = false;
  bool names_seen_first_ = false;
  Member member_ = Member::kOther;
};

}  // namespace

std::string ContainerList::problem() const {
  return status ? "status " + std::to_string(*status) : std::string("the answer is not a list");
}

ContainerList read_container_list(std::string_view json_text) {
  ContainerList list;
  ContainerFieldsReader reader(list);
  Json::sax_parse(json_text.begin(), json_text.end(), &reader);
  if (list.not_a_list) list.rows.clear();
  return list;
}

}  // namespace pctl
