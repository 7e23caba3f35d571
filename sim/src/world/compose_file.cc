/*
 * Scans compose text line by line, using indentation alone to find the top-level services block,
 * its service keys, and the image and replicas lines nested under each service.
 */
#include "world/compose_file.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace pctl::sim {
namespace {

// Only spaces count; a line of spaces gets its full length.
std::size_t indentation(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

// A '#' starts a comment only after a space, so a '#' inside a value is kept. One pair of matching
// outer quotes is removed.
std::string trimmed(std::string text) {
  const std::size_t comment = text.find(" #");
  if (comment != std::string::npos) text.erase(comment);
  const std::size_t begin = text.find_first_not_of(" \t");
  const std::size_t end = text.find_last_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  text = text.substr(begin, end - begin + 1);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

/// "key: value" -> value, when the line's key is |key|.
bool value_of(const std::string& line, const std::string& key, std::string& value) {
  const std::string text = trimmed(line);
  // The key must begin the trimmed line, followed directly by a colon.
  if (text.rfind(key + ":", 0) != 0) return false;
  value = trimmed(text.substr(key.size() + 1));
  return true;
}

}  // namespace

std::vector<StackService> services_from_compose(std::string_view text, std::string_view project) {
  std::vector<StackService> services;
  std::istringstream in{std::string(text)};
  std::string line;
  bool inside = false;
  std::size_t service_indent = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string content = trimmed(line);
    if (content.empty() || content[0] == '#') continue;
    const std::size_t indent = indentation(line);
    if (indent == 0) {
      inside = content == "services:";
      service_indent = 0;
      continue;
    }
    if (!inside) continue;
    // The first indented line under services: fixes the service indent; each top-level key resets
    // it.
    if (service_indent == 0) service_indent = indent;
    if (indent == service_indent && content.back() == ':') {
      StackService service;
      service.name = content.substr(0, content.size() - 1);
      service.image = std::string(project) + "-" + service.name;
      services.push_back(service);
      continue;
    }
    // Lines at any deeper level count, so a replicas line under deploy: is found. An empty image
    // value keeps the default image, and atoi turns a non-numeric replicas into 0.
    if (indent <= service_indent || services.empty()) continue;
    std::string value;
    if (value_of(line, "image", value) && !value.empty()) {
      services.back().image = value;
    } else if (value_of(line, "replicas", value)) {
      services.back().replicas = std::atoi(value.c_str());
    }
  }
  return services;
}

}  // namespace pctl::sim
