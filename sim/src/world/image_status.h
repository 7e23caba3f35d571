#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pctl::sim {

/// What the Business edition reports for an image, plus kRegistryFailure: the registry cannot
/// be asked (bad credentials, unreachable), which turns a status request into a 500 and a pull
/// into an error.
enum class ImageStatus {
  kUpdated,
  kOutdated,
  kSkipped,
  kProcessing,
  kPreparing,
  kError,
  kRegistryFailure
};

/// The fixture spelling: updated, outdated, skipped, processing, preparing, error,
/// registry_failure.
std::optional<ImageStatus> parse_image_status(std::string_view text);
std::string_view image_status_name(ImageStatus status);

/// The value a status answer carries ("Status"); a registry failure inside an aggregate shows
/// as "error".
std::string_view reported_status(ImageStatus status);

/// The status of a stack or of several containers, by the server's rules: all skipped ->
/// skipped; all preparing -> preparing; any outdated -> outdated; else any processing ->
/// processing; else any error -> error; else updated. An empty list is skipped.
ImageStatus aggregate_image_status(const std::vector<ImageStatus>& statuses);

/// The status after a pull of an image whose registry answers: outdated becomes updated, the
/// rest stays. Only called when the registry does not fail.
ImageStatus status_after_pull(ImageStatus status);

}  // namespace pctl::sim
