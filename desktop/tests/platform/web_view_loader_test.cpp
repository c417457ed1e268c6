#include "web_view_loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace orvex::gtk {
namespace {

namespace fs = std::filesystem;

// The module this program was built with, and another release's, which an upgrade puts in its
// place the way a package manager does: written beside it and renamed over it.
struct ModuleFolder {
  testing::TempDir dir;
  fs::path path = dir.path() / std::string(web_view_module_file);
  ModuleFolder() { fs::copy_file(TEST_MODULE_THIS_RELEASE, path); }
  void upgrade() {
    const fs::path next = path.string() + ".dpkg-new";
    fs::copy_file(TEST_MODULE_OTHER_RELEASE, next);
    fs::rename(next, path);
  }
};

TEST(WebViewModuleFile, LoadsTheFileOpenedAtStartWhateverLaterTookItsPlace) {
  ModuleFolder folder;
  auto opened = WebViewModuleFile::open({folder.dir.path() / "elsewhere.so", folder.path});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->path(), folder.path);

  folder.upgrade();
  auto module = opened->load();
  ASSERT_TRUE(module) << module.error();
  EXPECT_EQ((*module)->version, web_view_module_version);

  // What the path names now is the other release, which this program refuses.
  auto fresh = WebViewModuleFile::open({folder.path});
  ASSERT_TRUE(fresh) << fresh.error();
  auto other = fresh->load();
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("it is version 9999, this program needs version " +
                               std::to_string(web_view_module_version)),
            std::string::npos)
      << other.error();
}

TEST(WebViewModuleFile, SaysWhereItLookedWhenThereIsNone) {
  testing::TempDir dir;
  auto opened = WebViewModuleFile::open({dir.path() / "a.so", dir.path() / "b.so"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the web view module orvex-web-view.so is missing (looked in " +
                                (dir.path() / "a.so").string() + ", " +
                                (dir.path() / "b.so").string() + ")");
}

TEST(WebViewModuleFile, IsLookedForBesideTheProgramThenInThePackagesFolder) {
  EXPECT_EQ(web_view_module_candidates("/usr/bin/orvex-desktop"),
            (std::vector<fs::path>{"/usr/bin/orvex-web-view.so", "/usr/lib/orvex-hub/orvex-web-view.so"}));
  EXPECT_TRUE(web_view_module_candidates("").empty());
}

}  // namespace
}  // namespace orvex::gtk
