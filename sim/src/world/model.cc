#include "world/model.h"

#include <algorithm>

namespace pctl::sim {

Endpoint* Model::endpoint(int id) {
  auto it = std::find_if(endpoints.begin(), endpoints.end(),
                         [id](const Endpoint& e) { return e.id == id; });
  return it == endpoints.end() ? nullptr : &*it;
}

Stack* Model::stack(int id) {
  // Stacks are kept in ascending id order once loaded; the scan covers a fixture being read.
  auto it = std::lower_bound(stacks.begin(), stacks.end(), id,
                             [](const Stack& s, int wanted) { return s.id < wanted; });
  if (it != stacks.end() && it->id == id) return &*it;
  auto any =
      std::find_if(stacks.begin(), stacks.end(), [id](const Stack& s) { return s.id == id; });
  return any == stacks.end() ? nullptr : &*any;
}

void play_edition(Model& model, Edition edition) {
  model.edition = edition;
  if (edition == Edition::kBusiness) return;
  // Community stacks have no webhook of their own, only AutoUpdate's.
  for (Stack& stack : model.stacks) stack.webhook.clear();
}

}  // namespace pctl::sim
