#include "portainer/client/container_list.h"

#include <simdjson.h>

#include <algorithm>
#include <mutex>

#include "platform/os/memory.h"
#include "portainer/client/json.h"
#include "portainer/client/opt_out_labels.h"
#include "portainer/client/simd_json.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pctl {
namespace {

/// Streams the document and keeps only the fields of each top-level record. Nesting is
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
      member_ = name == "Names"     ? Member::kNames
                : name == "Id"      ? Member::kId
                : name == "Image"   ? Member::kImage
                : name == "ImageID" ? Member::kImageId
                : name == "Labels"  ? Member::kLabels
                                    : Member::kOther;
    }
    if (depth_ == 3 && in_labels_) {
      // Only an opt-out label's name is kept: the others cannot change the outcome.
      label_name_ = opt_out_label_index(name) ? name : std::string();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Thrown as the type the parser reports, as Json::parse would: a parse_error, or out_of_range
    // for a number beyond the range of a double.
    if (const auto* error = dynamic_cast<const Json::parse_error*>(&e)) throw *error;
    if (const auto* error = dynamic_cast<const Json::out_of_range*>(&e)) throw *error;
    throw Json::other_error::create(500, e.what(), nullptr);
  }

 private:
  enum class Member { kOther, kNames, kId, kImage, kImageId, kLabels };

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
    } else if (depth_ == 3 && in_labels_) {
      read_label(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    return true;
  }

  void set_member(const std::string* text) {
    std::optional<std::string> member = text ? std::optional<std::string>(*text) : std::nullopt;
    if (member_ == Member::kId) record().id = std::move(member);
    if (member_ == Member::kImage) record().image = std::move(member);
    if (member_ == Member::kImageId) record().image_id = std::move(member);
    if (member_ == Member::kNames) record().name.reset();        // Names that is no list
    if (member_ == Member::kLabels) record().opted_out = false;  // Labels that is no object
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
      } else if (member_ == Member::kLabels && object) {
        record().opted_out = false;
        in_labels_ = true;
        labels_ = OptOutLabels();
      } else {
        set_member(nullptr);
      }
    }
    if (depth_ == 3 && in_names_ && !names_seen_first_) names_seen_first_ = true;  // not a string
    if (depth_ == 3 && in_labels_) read_label(std::nullopt);
    ++depth_;
    return true;
  }

  /// The value of the label whose name came last.
  void read_label(std::optional<std::string_view> value) {
    labels_.read(label_name_, value);
    record().opted_out = labels_.opted_out();
  }

  bool close() {
    --depth_;
    if (depth_ == 2) in_names_ = in_labels_ = false;
    if (depth_ == 1) in_record_object_ = false;
    return true;
  }

  ContainerList& list_;
  std::size_t depth_ = 0;
  bool in_record_object_ = false;
  bool in_names_ = false;
  bool names_seen_first_ = false;
  /// Inside the record's Labels object: its opt-out labels read so far, and the name of the
  /// label whose value comes next when it is an opt-out label (else empty).
  bool in_labels_ = false;
  OptOutLabels labels_;
  std::string label_name_;
  Member member_ = Member::kOther;
};

}  // namespace

std::string ContainerList::problem() const {
  if (!status) return "the answer is not a list";
  return status_reason.empty() ? "status " + std::to_string(*status) : status_reason;
}

namespace {

std::optional<std::string> string_value(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

/// The first entry of a Names value without its "/" characters, when Names is a list whose first
/// entry is a string.
std::optional<std::string> first_name(simdjson::dom::element value) {
  simdjson::dom::array names;
  if (value.get_array().get(names) != simdjson::SUCCESS) return std::nullopt;
  auto first = names.begin();
  if (first == names.end()) return std::nullopt;
  std::optional<std::string> name = string_value(*first);
  if (name) std::erase(*name, '/');
  return name;
}

/// Whether a Labels value is an object holding an opt-out label set to false.
bool labels_opt_out(simdjson::dom::element value) {
  simdjson::dom::object labels;
  if (value.get_object().get(labels) != simdjson::SUCCESS) return false;
  OptOutLabels read;
  for (simdjson::dom::key_value_pair label : labels) {
    std::string_view text;
    const bool is_text = label.value.get_string().get(text) == simdjson::SUCCESS;
    read.read(label.key, is_text ? std::optional(text) : std::nullopt);
  }
  return read.opted_out();
}

/// A list above 4 MiB is left to the streaming reader, so a parser never holds more than a few
/// times that.
constexpr std::size_t kLargestDocument = std::size_t{4} << 20;

/// The one parser the loading threads take turns with. A parser keeps its buffers (several times
/// the largest document it has read), and decoding is quick next to waiting for an answer, so one
/// parser costs no time and far less memory than one per thread.
class SharedParser {
 public:
  SharedParser() : lock_(mutex()) {}
  simdjson::dom::parser& parser() { return instance(); }

  /// Swaps the parser for one that holds no buffers yet.
  void reset() { instance() = simdjson::dom::parser(kLargestDocument); }

 private:
  static simdjson::dom::parser& instance() {
    // Never destroyed: a thread still decoding while the program exits stays safe.
    static auto* shared = new simdjson::dom::parser(kLargestDocument);
    return *shared;
  }
  static std::mutex& mutex() {
    static auto* lock = new std::mutex;
    return *lock;
  }
  std::lock_guard<std::mutex> lock_;
};

/// The fields of the records, read by simdjson, which validates the whole document but builds no
/// tree of it. Nullopt whenever simdjson does not accept the text (malformed, nested deeper than
/// it goes, a number it cannot hold, larger than its buffers here): the streaming reader then
/// decides, so the two never differ in what they accept or in the message of a refusal.
std::optional<ContainerList> read_with_simdjson(std::string_view text) {
  if (text.size() > kLargestDocument || escapes_a_surrogate(text)) return std::nullopt;
  SharedParser shared;
  simdjson::dom::parser& parser = shared.parser();
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  ContainerList list;
  simdjson::dom::array records;
  if (root.get_array().get(records) != simdjson::SUCCESS) {
    list.not_a_list = true;
    return list;
  }
  list.rows.reserve(records.size());
  for (simdjson::dom::element record : records) {
    ContainerFields& row = list.rows.emplace_back();
    simdjson::dom::object members;
    if (record.get_object().get(members) != simdjson::SUCCESS) continue;
    for (simdjson::dom::key_value_pair member : members) {  // in order: the last of a name wins
      if (member.key == "Names") row.name = first_name(member.value);
      if (member.key == "Id") row.id = string_value(member.value);
      if (member.key == "Image") row.image = string_value(member.value);
      if (member.key == "Labels") row.opted_out = labels_opt_out(member.value);
      if (member.key == "ImageID") row.image_id = string_value(member.value);
    }
  }
  return list;
}

}  // namespace

std::string stack_container_list_path(Id endpoint, const std::string& stack) {
  std::string label = Json("com.docker.compose.project=" + stack).dump();
  return "/endpoints/" + std::to_string(endpoint) +
         "/docker/containers/json?all=1&filters=" + percent_encode("{\"label\": [" + label + "]}");
}

ContainerList read_container_list(std::string_view json_text) {
  if (std::optional<ContainerList> list = read_with_simdjson(json_text)) return std::move(*list);
  return read_container_list_streaming(json_text);
}

ContainerList read_container_list_answer(std::string_view body) {
  if (std::optional<ContainerList> list = read_with_simdjson(body)) return std::move(*list);
  std::string repaired;
  return read_container_list(valid_utf8_view(body, repaired));
}

void release_container_list_buffers() {
  SharedParser().reset();
  return_free_memory_to_system();
}

ContainerList read_container_list_streaming(std::string_view json_text) {
  ContainerList list;
  ContainerFieldsReader reader(list);
  Json::sax_parse(json_text.begin(), json_text.end(), &reader);
  if (list.not_a_list) list.rows.clear();
  return list;
}

}  // namespace pctl
