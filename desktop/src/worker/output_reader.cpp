// The output reader; see output_reader.h.
#include "worker/output_reader.h"

#include "environment/daemon_log.h"
#include "util/text.h"

namespace orvex {

namespace {

// Only a line's real end is trimmed, not the end of a piece of an over-long line.
Trim trim_of(const ProcessEvent& event) {
  return event.line_continues ? Trim::none : Trim::trailing_white_space;
}

}  // namespace

boost::asio::awaitable<void> read_worker_output(ProcessEvents events,
                                                TerminationCallback on_termination) {
  // g++ 12 mis-destroys a variable declared in a condition around co_await: keep the two apart.
  for (;;) {
    auto event = co_await events.next();
    if (!event) break;
    if (event->kind == ProcessEvent::Kind::stdout_line ||
        event->kind == ProcessEvent::Kind::stderr_line) {
      // Waiting here for room in the log's queue leaves the launch's events unread, so its
      // readers stop reading the pipes and a worker printing faster than the log is written
      // waits, instead of its lines being dropped.
      const std::string line = lossy_utf8(event->bytes);
      co_await append_log_when_room(line, trim_of(*event));
    } else if (event->kind == ProcessEvent::Kind::terminated && on_termination) {
      on_termination(*event);
    }
  }
}

std::string log_output_line(const ProcessEvent& event) {
  std::string line = lossy_utf8(event.bytes);
  append_log(line, trim_of(event));
  return line;
}

}  // namespace orvex
