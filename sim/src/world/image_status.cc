/*
 * Converts image statuses to and from their fixture spelling and folds several statuses into one
 * by a fixed order of checks.
 */
#include "world/image_status.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pctl::sim {
namespace {

// One table serves both directions; parsing needs the exact lowercase spelling.
constexpr std::array<std::pair<ImageStatus, std::string_view>, 8> kNames{{
    {ImageStatus::kUpdated, "updated"},
    {ImageStatus::kOutdated, "outdated"},
    {ImageStatus::kSkipped, "skipped"},
    {ImageStatus::kProcessing, "processing"},
    {ImageStatus::kPreparing, "preparing"},
    {ImageStatus::kError, "error"},
    {ImageStatus::kRegistryFailure, "registry_failure"},
    {ImageStatus::kUnknownToRegistry, "unknown_to_registry"},
}};

}  // namespace

std::optional<ImageStatus> parse_image_status(std::string_view text) {
  for (const auto& [status, name] : kNames) {
    if (name == text) return status;
  }
  return std::nullopt;
}

std::string_view image_status_name(ImageStatus status) {
  for (const auto& [value, name] : kNames) {
    if (value == status) return name;
  }
  // Any value missing from the table reads as "error".
  return "error";
}

std::string_view reported_status(ImageStatus status) {
  return registry_fails(status) ? "error" : image_status_name(status);
}

bool registry_fails(ImageStatus status) {
  return status == ImageStatus::kRegistryFailure || status == ImageStatus::kUnknownToRegistry;
}

ImageStatus aggregate_image_status(const std::vector<ImageStatus>& statuses) {
  auto all = [&](ImageStatus s) {
    return std::all_of(statuses.begin(), statuses.end(), [s](ImageStatus x) { return x == s; });
  };
  auto any = [&](ImageStatus s) {
    return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
  };
  // The checks run in order, so earlier ones win: {outdated, error} is outdated, {skipped,
  // updated} is updated, and {preparing, updated} is updated too because not all of them are
  // preparing.
  if (statuses.empty() || all(ImageStatus::kSkipped)) return ImageStatus::kSkipped;
  if (all(ImageStatus::kPreparing)) return ImageStatus::kPreparing;
  if (any(ImageStatus::kOutdated)) return ImageStatus::kOutdated;
  if (any(ImageStatus::kProcessing)) return ImageStatus::kProcessing;
  // Registry failures count as error here.
  if (any(ImageStatus::kError) || any(ImageStatus::kRegistryFailure) ||
      any(ImageStatus::kUnknownToRegistry)) {
    return ImageStatus::kError;
  }
  return ImageStatus::kUpdated;
}

ImageStatus status_after_pull(ImageStatus status) {
  return status == ImageStatus::kOutdated ? ImageStatus::kUpdated : status;
}

}  // namespace pctl::sim
