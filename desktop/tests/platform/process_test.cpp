// The child-process facility with real children, run against every reaper this build has: the
// build's own and the POSIX one (the same when the build uses the POSIX one).
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/process_reaper.h"

// This process's environment, passed to the child that posix_spawn starts in the last test.
extern char** environ;

namespace orvex {

// Test names and messages show the reaper by its name.
void PrintTo(ChildReaper* reaper, std::ostream* out) { *out << reaper->name(); }

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// line_split_point(text, limit) gives the byte offset at which to cut text to at most limit bytes
// without splitting a character. A limit right after a whole character keeps it: a中 is 4 bytes, so
// the cut is 4. A limit inside a multi-byte character moves the cut back to before that
// character's first byte, here 1. Continuation bytes with no first byte before them are cut at the
// limit, 5.
TEST(LineSplitPoint, NeverCutsAUtf8SequenceInTwo) {
  struct Case {
    const char* name;
    std::string head;  // the bytes up to the limit
    std::string rest;  // what follows
    std::size_t cut;
  };
  const Case cases[] = {
      {"ASCII", "abc", "def", 3},
      {"after a whole character", "a中", "b", 4},
      {"inside a 2-byte character", "a\xC3", "\xA9", 1},
      {"after 1 of 3 bytes", "a\xE4", "\xB8\xAD", 1},
      {"after 2 of 3 bytes", "a\xE4\xB8", "\xAD", 1},
      {"after 3 of 4 bytes", "a\xF0\x9F\x98", "\x80", 1},
      {"stray continuation bytes", "a\x80\x80\x80\x80", "\x80", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_split_point(c.head + c.rest, c.head.size()), c.cut) << c.name;
  }
}

// Everything one launch reported.
struct Outcome {
  std::vector<std::string> out;
  std::vector<std::string> err;
  bool terminated = false;
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool ended = false;  // the stream ended after all of it
};

using OnEvent = std::function<void(const ProcessEvent&)>;

// Drains the events until next() yields nothing. on_event sees each event before it is recorded,
// so a test can act on a line the moment it arrives. Any kind other than a line or the termination
// fails the test. ended is set only once the stream is over.
asio::awaitable<void> read_all(ProcessEvents events, Outcome* outcome, OnEvent on_event) {
  for (;;) {
    std::optional<ProcessEvent> event = co_await events.next();
    if (!event) break;
    if (on_event) on_event(*event);
    switch (event->kind) {
      case ProcessEvent::Kind::stdout_line:
        outcome->out.push_back(event->bytes);
        break;
      case ProcessEvent::Kind::stderr_line:
        outcome->err.push_back(event->bytes);
        break;
      case ProcessEvent::Kind::terminated:
        outcome->terminated = true;
        outcome->exit_code = event->exit_code;
        outcome->signal = event->signal;
        break;
      default:
        ADD_FAILURE() << "unexpected event: " << event->bytes;
    }
  }
  outcome->ended = true;
}

// Reads a launch's events on `io` until its stream ends (20 s at most).
Outcome read_to_end(asio::io_context& io, ProcessEvents events, OnEvent on_event = {}) {
  Outcome outcome;
  // The reader is detached and writes into outcome on this frame. restart is needed because an
  // earlier run left io stopped, and run_for returns as soon as no work is left.
  asio::co_spawn(io, read_all(std::move(events), &outcome, std::move(on_event)), asio::detached);
  io.restart();
  io.run_for(20s);
  EXPECT_TRUE(outcome.ended) << "the event stream did not end";
  return outcome;
}

PreparedRun shell(std::string script, std::vector<std::string> arguments = {},
                  std::map<std::string, std::string> added_env = {}) {
  // Passing sh as $0 makes the given arguments $1 onward. added_env holds variables added to or
  // replacing the inherited ones, as the first test shows.
  std::vector<std::string> all{"-c", std::move(script), "sh"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return PreparedRun{"/bin/sh", std::move(all), std::move(added_env)};
}

std::vector<ChildReaper*> every_reaper() {
  // The POSIX reaper is added only when it is a different object from the default, so a build that
  // uses it runs each test once.
  std::vector<ChildReaper*> reapers{&default_child_reaper()};
  if (&posix_child_reaper() != reapers.front()) reapers.push_back(&posix_child_reaper());
  return reapers;
}

class ProcessFacility : public ::testing::TestWithParam<ChildReaper*> {
 protected:
  // Throws when the launch fails: the test fails with the error text.
  LaunchedProcess launch(const PreparedRun& run, asio::io_context& io) {
    // A failure is thrown so the test stops with the error text rather than going on with an empty
    // result. The overload without io uses the fixture's io_.
    auto launched = launch_process_with(*GetParam(), io.get_executor(), run);
    if (!launched) throw std::runtime_error("launch failed: " + launched.error());
    return std::move(*launched);
  }
  LaunchedProcess launch(const PreparedRun& run) { return launch(run, io_); }

  asio::io_context io_;
};

// Names each instance after its reaper, as PrintTo does.
INSTANTIATE_TEST_SUITE_P(Reapers, ProcessFacility, ::testing::ValuesIn(every_reaper()),
                         [](const auto& info) { return std::string(info.param->name()); });

TEST_P(ProcessFacility, DeliversArgumentsEnvironmentOutputLinesAndExitCode) {
  ::setenv("ORVEX_TEST_INHERITED", "inherited", 1);
  ::setenv("ORVEX_TEST_REPLACED", "old", 1);
  // Checks $1, an inherited variable, and one replaced by added_env (old becomes added). It also
  // checks that stderr is kept apart and that a last line with no newline is still delivered as a
  // line.
  auto launched = launch(shell(R"(echo "$1 $ORVEX_TEST_INHERITED $ORVEX_TEST_REPLACED"
                                  echo "to stderr" >&2
                                  printf "last words"
                                  exit 3)",
                               {"first argument"}, {{"ORVEX_TEST_REPLACED", "added"}}));
  EXPECT_GT(launched.handle->pid(), 0);
  const Outcome outcome = read_to_end(io_, std::move(launched.events));
  EXPECT_EQ(outcome.out,
            (std::vector<std::string>{"first argument inherited added", "last words"}));
  EXPECT_EQ(outcome.err, std::vector<std::string>{"to stderr"});
  EXPECT_TRUE(outcome.terminated);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.signal, std::nullopt);
}

TEST_P(ProcessFacility, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    std::optional<int> exit_code;
    std::optional<int> signal;
  };
  // In each case exactly one of the two is set: a plain exit gives only the code, and the shell
  // killing itself gives only the signal.
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 42", 42, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    auto launched = launch(shell(c.script));
    const Outcome outcome = read_to_end(io_, std::move(launched.events));
    EXPECT_TRUE(outcome.terminated) << c.script;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(outcome.signal, c.signal) << c.script;
  }
}

TEST_P(ProcessFacility, ReleasingTheHandleClosesInputWithoutEndingTheChild) {
  // read sees end of input once the handle is gone, so exit code 4 shows the input was closed.
  // Code 5 would mean a line arrived, and a signal would mean the child was ended.
  auto launched = launch(shell("read line || exit 4; exit 5"));
  launched.handle.reset();
  const Outcome outcome = read_to_end(io_, std::move(launched.events));
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.signal, std::nullopt);
}

TEST_P(ProcessFacility, KillEndsAChildThatSurvivesSigterm) {
  // The trap makes SIGTERM print a line and carry on. The callback sends SIGTERM on ready and
  // calls handle.kill() on survived TERM, so killed stays empty unless the child really outlived
  // SIGTERM.
  auto launched = launch(shell(R"(trap 'echo survived TERM' TERM
                                  echo ready
                                  while :; do sleep 0.05; done)"));
  ProcessHandle& handle = *launched.handle;
  std::optional<std::expected<void, std::string>> killed;
  const Outcome outcome = read_to_end(io_, std::move(launched.events), [&](const ProcessEvent& e) {
    if (e.bytes == "ready") ::kill(handle.pid(), SIGTERM);
    if (e.bytes == "survived TERM") killed = handle.kill();
  });
  ASSERT_TRUE(killed.has_value()) << "the child did not survive SIGTERM";
  EXPECT_TRUE(killed->has_value()) << killed->error();
  EXPECT_EQ(outcome.out, (std::vector<std::string>{"ready", "survived TERM"}));
  EXPECT_EQ(outcome.signal, SIGKILL);
}

// Linux hands out the pid after the one written to ns_last_pid, when this process may write it.
bool steer_next_pid(pid_t next) {
  // Writes next - 1; good() is false when the file is absent or this process may not write it.
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  last << next - 1 << std::flush;
  return last.good();
}

TEST_P(ProcessFacility, KillAfterReapingSignalsNothingNotEvenAProcessWithTheSamePid) {
  auto ended = launch(shell("exit 0"));
  const pid_t pid = ended.handle->pid();
  ASSERT_TRUE(read_to_end(io_, std::move(ended.events)).terminated);
  // Once the child is reaped, kill on its handle reports failure.
  EXPECT_FALSE(ended.handle->kill().has_value()) << "kill after the child was reaped succeeded";

  // A second child under the first one's pid, waiting for its input to end. Other processes on
  // the machine may take the steered pid first; a few tries land it.
  std::optional<LaunchedProcess> successor;
  // Up to 50 tries. Each child that lands on a different pid has its handle released and its
  // events drained, so it ends on end of input.
  for (int attempt = 0; attempt < 50 && !successor; ++attempt) {
    if (!steer_next_pid(pid)) GTEST_SKIP() << "cannot choose the next pid here";
    auto launched = launch(shell("read line || exit 7"));
    if (launched.handle->pid() == pid) {
      successor.emplace(std::move(launched));
    } else {
      launched.handle.reset();
      read_to_end(io_, std::move(launched.events));
    }
  }
  if (!successor) GTEST_SKIP() << "other processes kept taking pid " << pid;

  // The old handle must still refuse. The successor then exits 7 on end of input, with no signal,
  // only if kill did not reach it.
  EXPECT_FALSE(ended.handle->kill().has_value());
  successor->handle.reset();
  const Outcome outcome = read_to_end(io_, std::move(successor->events));
  EXPECT_EQ(outcome.signal, std::nullopt) << "the process that took over the pid was signalled";
  EXPECT_EQ(outcome.exit_code, 7);
}

TEST_P(ProcessFacility, ReapsManyChildrenLaunchedFromManyThreadsAtOnce) {
  constexpr int threads = 4;
  constexpr int children_per_thread = 25;
  // Sized before any thread starts, so each coroutine writes its own slot and the vectors never
  // move. Child i echoes i and exits with i, so each of the 4 × 25 = 100 outcomes checks its own
  // number.
  std::vector<std::vector<Outcome>> outcomes(threads, std::vector<Outcome>(children_per_thread));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      asio::io_context io;  // an io_context of its own, as several runtimes would have
      for (int i = 0; i < children_per_thread; ++i) {
        auto launched = launch(shell(R"(echo "$1"; exit "$1")", {std::to_string(i)}), io);
        asio::co_spawn(io, read_all(std::move(launched.events), &outcomes[t][i], {}),
                       asio::detached);
      }
      // Returns early once all 25 streams on this context have ended.
      io.run_for(60s);
    });
  }
  for (auto& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < children_per_thread; ++i) {
      const Outcome& outcome = outcomes[t][i];
      SCOPED_TRACE(testing::Message() << "thread " << t << ", child " << i);
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.out, std::vector<std::string>{std::to_string(i)});
      EXPECT_EQ(outcome.exit_code, i);
    }
  }
}

TEST_P(ProcessFacility, LeavesTheChildrenOfOtherCodeToIt) {
  // A child of this process that the facility did not launch, ended but not yet reaped.
  const char* argv[] = {"/bin/sh", "-c", "exit 9", nullptr};
  pid_t foreign = -1;
  // A child started outside the facility. waitid with WNOWAIT waits until it has exited but leaves
  // it unreaped.
  ASSERT_EQ(::posix_spawn(&foreign, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(foreign), &info, WEXITED | WNOWAIT), 0);

  // The facility launches and reaps one child of its own while the foreign child is still
  // unreaped.
  auto launched = launch(shell("exit 0"));
  ASSERT_TRUE(read_to_end(io_, std::move(launched.events)).terminated);

  int status = 0;
  // waitpid still returns the foreign child, with exit code 9, only if no reaper collected it.
  ASSERT_EQ(::waitpid(foreign, &status, 0), foreign) << "someone else reaped the foreign child";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
}

}  // namespace
}  // namespace orvex
