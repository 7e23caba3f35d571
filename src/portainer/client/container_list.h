#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portainer/client/id.h"

namespace pctl {

/// What the inventory keeps of one record of a Docker container list. Each field is set only
/// when the record is an object whose member holds the right type (the last member wins when a
/// name repeats, as it does when the list is decoded whole).
struct ContainerFields {
  std::optional<std::string> name;      // the first entry of Names, without its "/" characters
  std::optional<std::string> id;        // Id
  std::optional<std::string> image;     // Image
  std::optional<std::string> image_id;  // ImageID: the local image, "sha256:..."
  /// Whether Labels is an object holding an opt-out label set to false (see opts_out).
  bool opted_out = false;
};

/// A container-list answer, read without building the whole document: the status of an answer
/// other than 200, or whether the body was no list, or the fields of each record in order.
struct ContainerList {
  std::optional<int> status;
  bool not_a_list = false;
  std::vector<ContainerFields> rows;
  /// With a status: what the server said, "status N: message" (see answer_reason); may be empty.
  std::string status_reason = {};

  bool usable() const { return !status && !not_a_list; }
  /// Why the list is not usable: the status reason (or "status N"), or "the answer is not a list".
  std::string problem() const;
};

/// The path of the Docker container list of endpoint |endpoint| that holds every container,
/// stopped ones too, of the compose project |stack| (filtered by its project label).
std::string stack_container_list_path(Id endpoint, const std::string& stack);

/// Reads the fields of the records of |json_text| (valid UTF-8). Throws what Json::parse would
/// when the text is no JSON document (a Json::parse_error, or a Json::out_of_range for a number
/// beyond a double); not_a_list when it is no array.
ContainerList read_container_list(std::string_view json_text);

/// read_container_list of an answer's |body| as it came: text that is not UTF-8 is read with
/// replacement characters. simdjson, which takes only UTF-8, reads any other body without a
/// repaired copy being looked for first.
ContainerList read_container_list_answer(std::string_view body);

/// Frees what read_container_list keeps from one list to the next (buffers of a few times the
/// largest list it has read), and the heap pages the lists' decoding freed. Call it once a load
/// of many lists is over.
void release_container_list_buffers();

/// read_container_list by the streaming reader alone (simdjson is not tried): what
/// read_container_list must match on every text, refusals and their messages included.
ContainerList read_container_list_streaming(std::string_view json_text);

}  // namespace pctl
