/*
 * Marks that an item failed, writing the text after |mark| to the console's error stream and the
 * error log.
 */
#include "portainer/api.h"

namespace pctl {

void PortainerApi::report_item_failure(const std::string& text, std::string_view mark) const {
  item_failed_ = true;
  platform_.console.err(std::string(mark) + text + "\n");
  platform_.log.error(text);
}

}  // namespace pctl
