/*
 * Checks `ReleaseWatch`, which compares the program and worker paths against the files they named
 * when it was built. It reports `replaced` when either path now names another file and `removed`
 * when the program is gone. A change is answered only after it held still across one further
 * check. Callers are expected to keep calling `check()` periodically, and `accept_current()` turns
 * the present files into the new baseline. The file also checks parsing of a program's version
 * output and the arguments used to start a new release.
 */
#include "shell/new_release.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A package's way of putting a new file in place: written beside it, then renamed over it, so the
// path names another file while the running copy keeps the old one.
void install_over(const fs::path& path, std::string_view content) {
  const auto next = path.string() + ".new";
  write_file(next, content);
  fs::rename(next, path);
}

// A fresh temporary folder holding release A of the program and its worker, built anew for each
// case.
struct Folder {
  TempDir dir;
  fs::path program = dir.path() / "orvex-desktop";
  fs::path worker = dir.path() / "orvex-worker-sidecar";
  Folder() {
    write_file(program, "release A");
    write_file(worker, "worker A");
  }
};

// The first check only sets the baseline. The first check after a change answers `none` because
// the change has not yet held still. The next check reports it, and it keeps being reported.
// Rewriting a file in place keeps the same file, so it counts as nothing.
TEST(ReleaseWatch, AnswersAChangeOnceItHeldStillForOneCheck) {
  struct Case {
    const char* name;
    std::function<void(Folder&)> change;
    ReleaseChange expected;
  };
  const Case cases[] = {
      {"nothing happened", [](Folder&) {}, ReleaseChange::none},
      {"the same file written in place", [](Folder& f) { write_file(f.program, "release A!"); },
       ReleaseChange::none},
      {"the program installed over", [](Folder& f) { install_over(f.program, "release B"); },
       ReleaseChange::replaced},
      {"only the worker installed over", [](Folder& f) { install_over(f.worker, "worker B"); },
       ReleaseChange::replaced},
      {"both installed over",
       [](Folder& f) {
         install_over(f.worker, "worker B");
         install_over(f.program, "release B");
       },
       ReleaseChange::replaced},
      {"the program deleted", [](Folder& f) { fs::remove(f.program); }, ReleaseChange::removed},
      {"everything deleted",
       [](Folder& f) {
         fs::remove(f.program);
         fs::remove(f.worker);
       },
       ReleaseChange::removed},
      // Half a removal, or a broken install: there is nothing to start, and the program is there.
      {"only the worker deleted", [](Folder& f) { fs::remove(f.worker); }, ReleaseChange::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    ReleaseWatch watch(folder.program, folder.worker);
    EXPECT_EQ(watch.check(), ReleaseChange::none);
    c.change(folder);
    EXPECT_EQ(watch.check(), ReleaseChange::none) << "answered before the files held still";
    EXPECT_EQ(watch.check(), c.expected);
    EXPECT_EQ(watch.check(), c.expected) << "forgotten after one answer";
  }
}

// A second file changing before the first answer restarts the wait. So an upgrade that replaces
// program and worker one after another is answered once, after both settled.
TEST(ReleaseWatch, WaitsWhileThePackageManagerIsStillAtWorkAndForgetsARollBack) {
  Folder folder;
  ReleaseWatch watch(folder.program, folder.worker);
  install_over(folder.program, "release B");
  EXPECT_EQ(watch.check(), ReleaseChange::none);
  install_over(folder.worker, "worker B");  // the next file of the same upgrade
  EXPECT_EQ(watch.check(), ReleaseChange::none);
  EXPECT_EQ(watch.check(), ReleaseChange::replaced);

  // Accepted (a release that could not start): only a further change counts.
  watch.accept_current();
  EXPECT_EQ(watch.check(), ReleaseChange::none);
  EXPECT_EQ(watch.check(), ReleaseChange::none);
  install_over(folder.program, "release C");
  EXPECT_EQ(watch.check(), ReleaseChange::none);
  EXPECT_EQ(watch.check(), ReleaseChange::replaced);
}

// A program missing at construction leaves no baseline for it, so a file created there later is
// not reported, here across three checks.
TEST(ReleaseWatch, AProgramNotFoundAtStartIsNeverTakenForANewOne) {
  Folder folder;
  fs::remove(folder.program);
  ReleaseWatch watch(folder.program, folder.worker);
  write_file(folder.program, "something");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(watch.check(), ReleaseChange::none);
}

// The output must be the program's own name, one space and a non-empty version with no further
// words. An optional trailing "\n" or "\r\n" is allowed. Characters such as "~" and "+" stay in
// the version.
TEST(NewRelease, ReadsTheVersionAProgramPrinted) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"orvex-desktop 0.2.27\n", "0.2.27"},
      {"orvex-desktop 1.0~rc1+b2", "1.0~rc1+b2"},
      {"orvex-desktop 0.2.27\r\n", "0.2.27"},
      {"", std::nullopt},
      {"orvex-desktop \n", std::nullopt},
      {"orvex-desktop 0.2.27 extra\n", std::nullopt},
      {"another-program 0.2.27\n", std::nullopt},
      {"Usage: orvex-desktop [--hidden]\n", std::nullopt},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(version_from_output(output), expected) << output;
  }
}

// Element zero is kept as the start name and everything after it is dropped in favour of
// "--hidden". When there are no arguments, the given installed path is used as the start name.
TEST(NewRelease, StartsHiddenUnderTheNameItWasStartedBy) {
  EXPECT_EQ(new_release_arguments({"/usr/bin/orvex-desktop", "orvex://auth/callback?x"},
                                  "/usr/lib/orvex-hub/orvex-desktop"),
            (std::vector<std::string>{"/usr/bin/orvex-desktop", "--hidden"}));
  EXPECT_EQ(new_release_arguments({}, "/usr/lib/orvex-hub/orvex-desktop"),
            (std::vector<std::string>{"/usr/lib/orvex-hub/orvex-desktop", "--hidden"}));
}

}  // namespace
}  // namespace orvex
