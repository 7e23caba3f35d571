// Terminal bytes through the key decoder into a line editor and a list dialog, drawn after every
// read. The first bytes choose the set-up: masked or not, radio or checkbox, how many rows, the
// screen size and how the rest is cut into reads; the rest is what the terminal sends.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ui/widgets.h"

namespace {

using pctl::ui::Key;

constexpr std::size_t kSetupBytes = 4;

const std::vector<std::string> kCompletions = {
    "portainer", "port", "m-server", "Zürich", "\xe4\xb8\xad\xe6\x96\x87", ""};

std::vector<pctl::Choice> rows_for(std::size_t count) {
  std::vector<pctl::Choice> rows;
  for (std::size_t i = 0; i < count; ++i) {
    std::string label = i % 3 == 0 ? "stack-" + std::to_string(i)
                                   : (i % 3 == 1 ? "zürich \xe4\xb8\xad" : std::string(60, 'w'));
    rows.push_back({std::to_string(i), label});
  }
  return rows;
}

class Widgets {
 public:
  Widgets(bool masked, pctl::ui::ListMode mode, std::size_t row_count, std::size_t width,
          std::size_t height)
      : masked_(masked), mode_(mode), row_count_(row_count), width_(width), height_(height) {
    reset_editor();
    reset_dialog();
  }

  /// The keys of one read, then the widgets drawn as the terminal shows them after it.
  void apply(const std::vector<Key>& keys) {
    for (const Key& key : keys) {
      if (editor_.on_key(key) != pctl::ui::EditOutcome::kEditing) {
        (void)editor_.text();
        reset_editor();
      }
      if (dialog_.on_key(key) != pctl::ui::DialogOutcome::kOpen) {
        (void)dialog_.highlighted_value();
        (void)dialog_.ticked_values();
        reset_dialog();
      }
    }
    (void)editor_.render(width_);
    (void)editor_.render(width_, false, "...");
    for (const auto& line : dialog_.render().lines) (void)line.marked();
  }

 private:
  void reset_editor() {
    editor_ =
        pctl::ui::LineEditor(" >> Site (default=portainer) : ", "portainer", kCompletions, masked_);
  }
  void reset_dialog() {
    std::vector<pctl::Choice> rows = rows_for(row_count_);
    const std::size_t initial = row_count_ == 0 ? 0 : row_count_ / 2;
    dialog_ = pctl::ui::ListDialog(
        mode_, "Stacks", "Choose the stacks\nto update", rows, initial,
        row_count_ % 2 == 0 ? pctl::ui::Glyphs::unicode() : pctl::ui::Glyphs::ascii());
    dialog_.resize(width_, height_);
  }

  bool masked_;
  pctl::ui::ListMode mode_;
  std::size_t row_count_;
  std::size_t width_;
  std::size_t height_;
  pctl::ui::LineEditor editor_{"", "", {}};
  pctl::ui::ListDialog dialog_{pctl::ui::ListMode::kRadio, "", "", {}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSetupBytes) return 0;
  const bool masked = (data[0] & 1) != 0;
  const auto mode = (data[0] & 2) != 0 ? pctl::ui::ListMode::kCheckbox : pctl::ui::ListMode::kRadio;
  const std::size_t read_size = 1 + (data[0] >> 4);  // 1 to 16 bytes per read
  const bool quiet_between_reads = (data[0] & 4) != 0;
  const std::size_t row_count = data[1] % 20;
  const std::size_t width = data[2];
  const std::size_t height = data[3];
  Widgets widgets(masked, mode, row_count, width, height);

  pctl::ui::KeyDecoder decoder;
  std::string_view input = pctl::fuzz::as_text(data + kSetupBytes, size - kSetupBytes);
  while (!input.empty()) {
    const std::size_t take = std::min(read_size, input.size());
    widgets.apply(decoder.feed(input.substr(0, take)));
    input.remove_prefix(take);
    if (quiet_between_reads) {
      if (auto limit = decoder.wait_limit()) widgets.apply(decoder.elapse(*limit));
    }
  }
  widgets.apply(decoder.elapse(std::chrono::milliseconds(1000)));
  return 0;
}
