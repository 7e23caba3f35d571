#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pctl::sim {

/// What the Business edition reports for an image, plus kRegistryFailure: the registry cannot
/// be asked (a private registry that wants credentials), which turns a status request into a
/// 500, a pull into an error and the engine's distribution answer into a 401; and
/// kUnknownToRegistry: the registry has no such reference (the engine answers 404 "manifest
/// unknown"), which the status request and the pull treat as a registry failure.
enum class ImageStatus {
  kUpdated,
  kOutdated,
  kSkipped,
  kProcessing,
  kPreparing,
  kError,
  kRegistryFailure,
  kUnknownToRegistry
};

/// The fixture spelling: updated, outdated, skipped, processing, preparing, error,
/// registry_failure, unknown_to_registry.
std::optional<ImageStatus> parse_image_status(std::string_view text);
std::string_view image_status_name(ImageStatus status);

/// The value a status answer carries ("Status"); a registry failure inside an aggregate shows
/// as "error".
std::string_view reported_status(ImageStatus status);

/// True when the registry cannot answer for the image (kRegistryFailure, kUnknownToRegistry).
bool registry_fails(ImageStatus status);

/// The status of a stack or of several containers, by the server's rules: all skipped ->
/// skipped; all preparing -> preparing; any outdated -> outdated; else any processing ->
/// processing; else any error -> error; else updated. An empty list is skipped.
ImageStatus aggregate_image_status(const std::vector<ImageStatus>& statuses);

/// The status after a pull of an image whose registry answers: outdated becomes updated, the
/// rest stays. Only called when the registry does not fail.
ImageStatus status_after_pull(ImageStatus status);

}  // namespace pctl::sim
