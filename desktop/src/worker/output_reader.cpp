// The output reader; see output_reader.h.
#include "worker/output_reader.h"

#include "environment/daemon_log.h"
#include "util/text.h"

namespace orvex {

boost::asio::awaitable<void> read_worker_output(ProcessEvents events,
                                                TerminationCallback on_termination) {
  // g++ 12 mis-destroys a variable declared in a condition around co_await: keep the two apart.
  for (;;) {
    auto event = co_await events.next();
    if (!event) break;
    if (event->kind == ProcessEvent::Kind::stdout_line ||
        event->kind == ProcessEvent::Kind::stderr_line) {
      (void)log_output_line(*event);
    } else if (event->kind == ProcessEvent::Kind::terminated && on_termination) {
      on_termination(*event);
    }
  }
}

std::string log_output_line(const ProcessEvent& event) {
  std::string line = lossy_utf8(event.bytes);
  append_log(line, event.line_continues ? Trim::none : Trim::trailing_white_space);
  return line;
}

}  // namespace orvex
