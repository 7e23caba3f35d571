/*
 * Renders the snapshot as indented text while keeping repeated keys. snapshot_text walks to_json's
 * members and rebuilds as a LooseObject each map keyed by both ids and names: triple containers,
 * stacks, statuses and webhooks. A LooseObject is a list of members, so a key can repeat. Every
 * other member is copied over as it is. dump_members then writes the tree by hand with a two-space
 * indent, hands leaf values to Json::dump and re-indents their continuation lines.
 */
#include <string>
#include <utility>
#include <vector>

#include "portainer/inventory/snapshot.h"

namespace pctl {
namespace {

/// A JSON object whose members are kept as a list, so one key may appear more than once (the
/// JSON grammar allows it; a Json object would keep only the last).
struct LooseObject {
  struct Member {
    std::string key;
    Json value;                  // used when nested is empty
    std::vector<Member> nested;  // a loose object of its own
    // is_object, not whether nested is empty, decides how dump_members prints a member, so an
    // empty nested object prints as {}.
    bool is_object = false;
  };
  std::vector<Member> members;

  void add(std::string key, Json value) {
    members.push_back({std::move(key), std::move(value), {}, false});
  }
  void add(std::string key, LooseObject object) {
    // The object's members are moved in, so the argument is consumed.
    members.push_back({std::move(key), Json(), std::move(object.members), true});
  }
};

std::string dump_value(const Json& value, const std::string& indent) {
  // Indent 2 and ensure_ascii escape non-ASCII text; invalid UTF-8 is replaced instead of
  // throwing.
  std::string text = value.dump(2, ' ', true, Json::error_handler_t::replace);
  std::string out;
  for (char c : text) {
    out += c;
    // Each line after the first gets the caller's indent. For example, with indent "    ", "[\n
    // 1\n]" becomes "[\n      1\n    ]".
    if (c == '\n') out += indent;
  }
  return out;
}

std::string dump_members(const std::vector<LooseObject::Member>& members,
                         const std::string& indent) {
  // An empty member list prints as {}, the same as Json's dump of an empty object.
  if (members.empty()) return "{}";
  const std::string inner = indent + "  ";
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& member = members[i];
    // The key is dumped as a one-line Json string, so it is quoted and escaped the same way as
    // values.
    out += inner + Json(member.key).dump(-1, ' ', true, Json::error_handler_t::replace) + ": ";
    out += member.is_object ? dump_members(member.nested, inner) : dump_value(member.value, inner);
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + indent + "}";
}

template <typename Map, typename ToJson>
LooseObject keyed_by_id_and_name(const Map& map, ToJson to_value) {
  LooseObject object;
  // OrderedMap iterates in insertion order, so where a name of digits equals an id, two members
  // with the same key text appear in the order they were added.
  for (const auto& [key, value] : map) object.add(key_text(key), to_value(value));
  return object;
}

}  // namespace

std::string snapshot_text(const AllData& data) {
  // Start from to_json's members and replace the maps whose keys mix ids and names.
  Json plain = to_json(data);
  LooseObject top;
  // The top-level order comes from iterating plain; only the content of some members is replaced.
  for (const auto& member : plain.items()) {
    const std::string& name = member.key();
    const Json& value = member.value();
    // Grouped-by-stack containers have only string keys and cannot repeat, so they fall through to
    // to_json's value.
    if (name == "containers" && std::holds_alternative<ContainerTripleView>(data.containers)) {
      top.add(name, keyed_by_id_and_name(
                        std::get<ContainerTripleView>(data.containers), [](const auto& list) {
                          Json rows = Json::array();
                          for (const auto& triple : *list)
                            rows.push_back(Json::array({triple[0], triple[1], triple[2]}));
                          return rows;
                        }));
    } else if (name == "stacks") {
      top.add(name, keyed_by_id_and_name(data.stacks,
                                         [](const auto& pair) { return stack_pair_json(*pair); }));
    } else if (name == "endpoints_status" && data.endpoints_status) {
      top.add(name, keyed_by_id_and_name(*data.endpoints_status,
                                         [](const Json& status) { return status; }));
    } else if (name == "webhooks" && data.webhooks) {
      top.add(name, keyed_by_id_and_name(*data.webhooks, [](const auto& entry) { return *entry; }));
    } else {
      // This branch covers endpoints, services and grouped or empty containers.
      top.add(name, value);
    }
  }
  return dump_members(top.members, "");
}

}  // namespace pctl
