#pragma once

#include <string>
#include <vector>

#include "server/router.h"
#include "world/model.h"

namespace pctl::sim {

/// What a creation request asks for, once its body has been read and validated.
struct CreateRequest {
  bool swarm = false;
  std::string name;
  std::string swarm_id;
  Json env = Json::array();
  std::string entry_point = "docker-compose.yml";
  std::vector<std::string> additional_files;
  Json auto_update = nullptr;
  Json git_config = nullptr;
  std::string repository_url;
  bool repository_authentication = false;
  std::string repository_username;
  std::string repository_password;
  std::string file_content;  // string and file methods
  bool from_app_template = false;
  std::string webhook;  // the Business edition's stack webhook of non-git stacks
  std::vector<int> registries;
  std::string filesystem_path;
  bool support_relative_path = false;
};

/// Reads and checks the body of a stack creation for |method| ("repository", "string",
/// "file") the way Portainer does: JSON members matched ignoring case, multipart parts by exact
/// name, then the payload's validation rules. False after answering 400 "Invalid request
/// payload" with Go's decode error or the rule's text as details. Only |edition| Business reads
/// the stack's own Webhook of a file or string stack.
bool read_create_request(Call& call, const std::string& method, Edition edition,
                         CreateRequest& request);

}  // namespace pctl::sim
