#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pctl::testing {

/// A child process on a pseudo-terminal of |rows| x |columns|, for driving a program as a person
/// at a terminal would: type keys, wait for text with a deadline, read the exit status.
/// A wait gives up once the child has been silent for the silence limit (5 s unless set): text
/// that has not come by then is not coming, so a failing test says so in seconds. The silence
/// counts from the last output read, key typed or signal sent, and not from before the wait
/// began unless an earlier wait gave up on the same silence; a child that keeps talking without
/// showing the text is given up on after a minute.
/// The child gets TERM=xterm-256color and LANG=C.UTF-8 on top of the test's environment, then
/// |extra_env| (a value of the empty text unsets the variable).
class PtyChild {
 public:
  explicit PtyChild(const std::vector<std::string>& args, unsigned short rows = 24,
                    unsigned short columns = 80,
                    const std::map<std::string, std::string>& extra_env = {});
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// Writes |keys| to the terminal.
  void type(std::string_view keys);
  void resize(unsigned short rows, unsigned short columns);
  /// For a child that may rightly say nothing for longer than 5 s (real work on a real server).
  void set_silence_limit(std::chrono::milliseconds limit) { silence_limit_ = limit; }
  /// Sends |signal| to the child.
  void signal(int signal);

  /// Reads until |text| shows after what earlier waits consumed; false at the deadline.
  bool wait_for(std::string_view text);
  /// Reads until a whole line starting with |prefix| shows; that line, or "" at the deadline.
  std::string wait_line(std::string_view prefix);
  /// Reads until the child has closed the terminal and returns its exit status (128 + signal
  /// when a signal ended it; -1 when it did not end in time, or fell silent with the terminal
  /// still open and had not ended by then).
  int wait_exit();

  const std::string& output() const { return output_; }

 private:
  using Clock = std::chrono::steady_clock;
  /// Appends what arrives before |deadline| and within the silence limit; false once nothing
  /// more will come in time.
  bool read_some(Clock::time_point deadline);
  /// The overall deadline of a wait that begins now; the silence counts from now at the latest.
  Clock::time_point start_waiting();
  void note_activity();

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t consumed_ = 0;
  std::chrono::milliseconds silence_limit_{5000};
  Clock::time_point last_activity_{};
  bool silent_ = false;  // the last wait gave up on silence, and nothing happened since
  bool closed_ = false;  // the child closed the terminal
};

}  // namespace pctl::testing
