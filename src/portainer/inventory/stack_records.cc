/*
 * Selects every record of a shared stack list by pointer, in list order; a null list selects none.
 */
#include "portainer/inventory/stack_records.h"

namespace pctl {

StackRecords::StackRecords(std::shared_ptr<const List> list) : list_(std::move(list)) {
  if (!list_) return;
  picked_.reserve(list_->size());
  for (const Json& record : *list_) picked_.push_back(&record);
}

}  // namespace pctl
