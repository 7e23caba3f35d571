/*
 * Builds the JSON body for creating a stack from the compose repository. The compose path is
 * chosen by whether a Swarm id is given, and is sent both as composeFile and as ConfigFilePath.
 */
#include "portainer/stacks/create_body.h"

namespace pctl {

Json repository_stack_body(const std::string& stack, const Json& env, const std::string& webhook,
                           const RepositoryAccess& repository,
                           const std::optional<std::string>& swarm_id) {
  // Stack web with a Swarm id gives __swarm/web/web-swarm.yml; without one it gives
  // web/docker-compose.yml.
  const std::string compose =
      swarm_id ? "__swarm/" + stack + "/" + stack + "-swarm.yml" : stack + "/docker-compose.yml";
  Json body = Json::object();
  body["Name"] = stack;
  body["Env"] = env;
  body["AdditionalFiles"] = Json::array();
  body["AutoUpdate"] = {{"forcePullImage", true}, {"forceUpdate", false}, {"webhook", webhook}};
  // Unset repository settings go out as empty strings; create refuses to reach here in repository
  // mode when any of them is empty.
  body["repositoryURL"] = repository.url.value_or("");
  // The branch is fixed at main.
  body["ReferenceName"] = "refs/heads/main";
  body["composeFile"] = compose;
  body["ConfigFilePath"] = compose;
  body["repositoryAuthentication"] = true;
  body["repositoryUsername"] = repository.username.value_or("");
  body["repositoryPassword"] = repository.password.value_or("");
  body["AuthorizationType"] = 0;
  body["TLSSkipVerify"] = false;
  body["supportRelativePath"] = true;
  body["fromAppTemplate"] = false;
  body["registries"] = Json::array({6, 3});
  body["FromAppTemplate"] = false;
  body["Namespace"] = "";
  body["CreatedByUserId"] = "";
  body["Webhook"] = "";
  body["filesystemPath"] = "/share/docker_data/portainer/portainer-data/";
  body["RegistryID"] = 4;
  body["isDetachedFromGit"] = true;
  body["method"] = "repository";
  // Standalone stacks send a null swarmID and no type member at all.
  body["swarmID"] = swarm_id ? Json(*swarm_id) : Json(nullptr);
  if (swarm_id) body["type"] = "swarm";
  return body;
}

}  // namespace pctl
