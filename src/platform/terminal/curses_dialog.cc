#include "platform/terminal/curses_dialog.h"

#include "platform/terminal/restore.h"
#include "platform/terminal/tty.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text_measure.h"
#include "util/utf8.h"

// Last: term.h defines a macro for every terminfo capability name, "lines" among them.
#include <term.h>
#undef lines

namespace pctl {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide strings hold code points");

/// How long one wait for a key lasts: a window-size change that reached another thread shows
/// within this time.
constexpr int kKeyWaitMilliseconds = 200;
constexpr int kEscapeDelayMilliseconds = 25;

/// Key sequences taken in both cursor-key modes, whatever the terminfo entry lists, since some
/// terminals ignore the switch to application mode.
constexpr struct {
  const char* sequence;
  int key;
} kExtraKeys[] = {
    {"\x1b[A", KEY_UP},     {"\x1b[B", KEY_DOWN},   {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
    {"\x1bOA", KEY_UP},     {"\x1bOB", KEY_DOWN},   {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME},   {"\x1b[F", KEY_END},    {"\x1bOH", KEY_HOME},  {"\x1bOF", KEY_END},
    {"\x1b[1~", KEY_HOME},  {"\x1b[4~", KEY_END},   {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
    {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE}, {"\x1b[3~", KEY_DC},   {"\x1b[Z", KEY_BTAB},
};

/// Where put_dialog_output() writes: tputs() takes a plain function.
std::FILE* dialog_output = nullptr;

int put_dialog_output(int c) { return std::fputc(c, dialog_output); }

/// An ncurses screen on the terminal for as long as it lives; endwin() and delscreen() on
/// destruction, which put back the terminal settings and the screen as they were.
///
/// The first screen of a process also installs ncurses' SIGINT and SIGTERM handlers, which would
/// end the process with status 1 long after the dialog is gone; those two dispositions are put
/// back too. (Its SIGWINCH handler stays: ncurses installs it only once, and later dialogs need
/// it to hear about resizes.)
class CursesScreen {
 public:
  explicit CursesScreen(int output_fd) {
    ::sigaction(SIGINT, nullptr, &saved_interrupt_);
    ::sigaction(SIGTERM, nullptr, &saved_terminate_);
    input_ = ::fdopen(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), "r");
    output_ = ::fdopen(::fcntl(output_fd, F_DUPFD_CLOEXEC, 0), "w");
    termios shell_mode{};
    if (output_ != nullptr && ::tcgetattr(STDIN_FILENO, &shell_mode) == 0) {
      restore_point_ =
          std::make_unique<TerminalRestorePoint>(STDIN_FILENO, shell_mode, ::fileno(output_));
    }
    if (input_ != nullptr && output_ != nullptr) screen_ = ::newterm(nullptr, output_, input_);
    if (screen_ == nullptr) {
      close_files();
      restore_signals();
      const char* type = std::getenv("TERM");
      throw std::runtime_error("cannot show the dialog: unknown terminal type TERM=" +
                               std::string(type != nullptr ? type : "(unset)"));
    }
    ::set_term(screen_);
    ::raw();  // Ctrl-C arrives as a key, not as a signal
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    ::set_escdelay(kEscapeDelayMilliseconds);
    ::wtimeout(stdscr, kKeyWaitMilliseconds);
    ::curs_set(0);
    for (const auto& extra : kExtraKeys) ::define_key(extra.sequence, extra.key);
  }

  ~CursesScreen() {
    // A blank screen to leave: some terminals (tmux) copy rows of it into the normal screen
    // when the window size changed while the dialog was up.
    ::werase(stdscr);
    ::wrefresh(stdscr);
    ::curs_set(1);
    reset_scroll_region();
    ::endwin();
    ::delscreen(screen_);
    restore_point_.reset();
    close_files();
    restore_signals();
  }

  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

 private:
  void close_files() {
    if (output_ != nullptr) std::fclose(output_);
    if (input_ != nullptr) std::fclose(input_);
    output_ = input_ = nullptr;
  }

  /// ncurses sets the scroll region once, for the size the screen had at the start, and leaves
  /// it in place after a resize; terminals keep it for the normal screen, where it would trap
  /// the output that follows the dialog in the old number of lines. Setting it moves the cursor
  /// home, so it happens while the dialog's screen is still up.
  void reset_scroll_region() {
    const char* set_region = ::tigetstr("csr");
    if (set_region == nullptr || set_region == reinterpret_cast<char*>(-1)) {
      return;
    }
    dialog_output = output_;
    ::tputs(::tiparm(set_region, 0, LINES - 1), 1, put_dialog_output);
    std::fflush(output_);  // out now, ahead of what endwin() sends
  }

  void restore_signals() {
    ::sigaction(SIGINT, &saved_interrupt_, nullptr);
    ::sigaction(SIGTERM, &saved_terminate_, nullptr);
  }

  struct ::sigaction saved_interrupt_ {};
  struct ::sigaction saved_terminate_ {};
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
  SCREEN* screen_ = nullptr;
  std::unique_ptr<TerminalRestorePoint> restore_point_;
};

void draw_text(const std::string& text) {
  std::u32string characters = utf8_decode(text);
  std::wstring wide(characters.begin(), characters.end());
  ::waddnwstr(stdscr, wide.c_str(), static_cast<int>(wide.size()));
}

void draw(const ui::DialogView& view) {
  ::werase(stdscr);
  int height = static_cast<int>(view.lines.size());
  int top = LINES > height ? (LINES - height) / 2 : 0;
  int left = COLS > static_cast<int>(view.width) ? (COLS - static_cast<int>(view.width)) / 2 : 0;
  for (int i = 0; i < height && top + i < LINES; ++i) {
    const ui::StyledLine& line = view.lines[static_cast<std::size_t>(i)];
    ::wmove(stdscr, top + i, left);
    draw_text(line.text.substr(0, line.mark_begin));
    ::wattron(stdscr, A_REVERSE);
    draw_text(line.marked());
    ::wattroff(stdscr, A_REVERSE);
    draw_text(line.text.substr(line.mark_end));
  }
  ::wrefresh(stdscr);
}

/// The widget key for what wget_wch() read.
ui::Key key_from_curses(int status, wint_t code) {
  using ui::KeyCode;
  if (status == KEY_CODE_YES) {
    switch (code) {
      case KEY_UP:
        return {KeyCode::kUp, {}};
      case KEY_DOWN:
        return {KeyCode::kDown, {}};
      case KEY_LEFT:
        return {KeyCode::kLeft, {}};
      case KEY_RIGHT:
        return {KeyCode::kRight, {}};
      case KEY_HOME:
        return {KeyCode::kHome, {}};
      case KEY_END:
        return {KeyCode::kEnd, {}};
      case KEY_PPAGE:
        return {KeyCode::kPageUp, {}};
      case KEY_NPAGE:
        return {KeyCode::kPageDown, {}};
      case KEY_BTAB:
        return {KeyCode::kShiftTab, {}};
      case KEY_ENTER:
        return {KeyCode::kEnter, {}};
      case KEY_BACKSPACE:
        return {KeyCode::kBackspace, {}};
      case KEY_DC:
        return {KeyCode::kDelete, {}};
      default:
        return {KeyCode::kUnknown, {}};
    }
  }
  if (code == 0x1b) return {KeyCode::kEscape, {}};  // ncurses waited the escape delay already
  if (code < 0x80) {
    std::vector<ui::Key> keys = ui::KeyDecoder().feed(std::string(1, static_cast<char>(code)));
    return keys.empty() ? ui::Key{} : keys.front();
  }
  return ui::Key::character(utf8_encode(static_cast<char32_t>(code)));
}

/// True when standard input hung up or failed, so no key will ever come.
bool input_lost() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

/// True when a byte arrives on standard input within |limit|.
bool input_arrives(std::chrono::milliseconds limit) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return ::poll(&input, 1, static_cast<int>(limit.count())) > 0 && (input.revents & POLLIN) != 0;
}

}  // namespace

ui::DialogOutcome run_dialog(ui::ListDialog& dialog, int output_fd) {
  CursesScreen screen(output_fd);
  dialog.resize(static_cast<std::size_t>(COLS), static_cast<std::size_t>(LINES));
  draw(dialog.render());
  // The bytes typed ahead of the dialog are its first keys. They are decoded here, not handed to
  // ncurses: a key pushed back into ncurses is never matched as part of an escape sequence, so a
  // cursor key typed ahead would arrive as Esc.
  std::string ahead = take_typed_ahead();
  std::size_t ahead_used = 0;
  ui::KeyDecoder decoder;
  // Every way out hands what the dialog did not read to the next reader. This runs while the
  // screen is up: newterm() turned off the CR to LF translation (ICRNL) and nonl() keeps ncurses
  // from doing it, so a CR is a CR and a LF behind it can be told apart. ncurses reads one byte
  // at a time and no key sequence starts with CR, so nothing behind that CR is in its queue.
  auto finish = [&](ui::DialogOutcome outcome, bool by_carriage_return) {
    put_back_typed_ahead(std::string_view(ahead).substr(ahead_used));
    keep_typed_ahead(STDIN_FILENO, outcome == ui::DialogOutcome::kAccepted && by_carriage_return);
    return outcome;
  };
  // Until the typed-ahead keys are used up, a key they begin is completed from the terminal,
  // before ncurses reads anything.
  while (ahead_used < ahead.size() || decoder.wait_limit()) {
    char byte = 0;
    std::vector<ui::Key> keys;
    if (ahead_used < ahead.size()) {
      byte = ahead[ahead_used++];
      keys = decoder.feed(std::string_view(&byte, 1));
    } else if (std::chrono::milliseconds limit = *decoder.wait_limit();
               input_arrives(limit) && ::read(STDIN_FILENO, &byte, 1) == 1) {
      keys = decoder.feed(std::string_view(&byte, 1));
    } else {
      keys = decoder.elapse(limit);
    }
    for (const ui::Key& key : keys) {
      ui::DialogOutcome outcome = dialog.on_key(key);
      if (outcome != ui::DialogOutcome::kOpen) return finish(outcome, byte == '\r');
    }
  }
  draw(dialog.render());  // ncurses sends only what changed
  while (true) {
    wint_t code = 0;
    int status = ::wget_wch(stdscr, &code);
    if (status == ERR) {
      if (input_lost()) return finish(ui::DialogOutcome::kCancelled, false);
      continue;  // no key within the wait
    }
    if (status == KEY_CODE_YES && code == KEY_RESIZE) {
      dialog.resize(static_cast<std::size_t>(COLS), static_cast<std::size_t>(LINES));
    } else {
      ui::DialogOutcome outcome = dialog.on_key(key_from_curses(status, code));
      if (outcome != ui::DialogOutcome::kOpen) {
        return finish(outcome, status == OK && code == L'\r');
      }
    }
    draw(dialog.render());
  }
}

}  // namespace pctl
