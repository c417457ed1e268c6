#include "core/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "commands/command_router.h"
#include "core/assistant_snapshot.h"
#include "state/snapshot_store.h"

namespace orvex {
namespace {

TEST(AppConfig, CarriesTheShippedValues) {
  const auto& c = app_config();
  EXPECT_EQ(c.product_name, "Orvex Hub");
  EXPECT_EQ(c.version, ORVEX_APP_VERSION);
  EXPECT_EQ(c.identifier, "app.orvex.desktop");
  EXPECT_EQ(c.package_name, "orvex-desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Orvex Hub");
  EXPECT_EQ(c.window.width, 760);
  EXPECT_EQ(c.window.height, 560);
  EXPECT_EQ(c.window.min_width, 680);
  EXPECT_EQ(c.window.min_height, 500);
  EXPECT_FALSE(c.window.visible);
  EXPECT_EQ(c.window.background_rgba[0], 29);
  EXPECT_EQ(c.window.background_rgba[1], 43);
  EXPECT_EQ(c.window.background_rgba[2], 83);
  EXPECT_EQ(c.window.background_rgba[3], 255);
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' asset: data:; connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(c.frontend_dist, "../dist/renderer");
  ASSERT_EQ(c.icons.size(), 5u);
  EXPECT_EQ(c.icons[0], "icons/32x32.png");
  EXPECT_EQ(c.external_bin, "binaries/orvex-worker-sidecar");
  EXPECT_EQ(c.sidecar_name, "orvex-worker-sidecar");
  ASSERT_EQ(c.deep_link_schemes.size(), 1u);
  EXPECT_EQ(c.deep_link_schemes[0], "orvex");
  EXPECT_EQ(c.service_url, "https://www.orvex.app");
  EXPECT_EQ(c.target_os, "linux");
  EXPECT_EQ(c.log_rotate_bytes, 10u << 20);
  EXPECT_EQ(c.log_keep_files, 3u);
}

TEST(AppConfig, DefaultIconIsDecodedOpaqueBrandArt) {
  auto icon = default_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  // Corner: the #1d2b53 border; centre row edge: the #ffec27 field.
  EXPECT_EQ(icon[0], 0x1d);
  EXPECT_EQ(icon[1], 0x2b);
  EXPECT_EQ(icon[2], 0x53);
  EXPECT_EQ(icon[3], 0xff);
  const std::size_t inner = (16 * 32 + 5) * 4;
  EXPECT_EQ(icon[inner], 0xff);
  EXPECT_EQ(icon[inner + 1], 0xec);
  EXPECT_EQ(icon[inner + 2], 0x27);
}

// The page declares the command names, the event name and the record's keys once, in its
// contract module; the native side must agree with it.
std::vector<std::string> string_literals_of(const std::string& source, const std::string& name) {
  std::smatch line;
  std::vector<std::string> values;
  if (!std::regex_search(source, line, std::regex("export const " + name + "[^\\n]*"))) {
    return values;
  }
  const std::string text = line.str();
  std::regex literal("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
       it != std::sregex_iterator(); ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

TEST(PageContract, AgreesWithTheNativeSide) {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/renderer/src/contract.ts");
  ASSERT_TRUE(in) << "renderer/src/contract.ts is missing";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string source = buffer.str();

  std::vector<std::string> native_commands(command_names.begin(), command_names.end());
  EXPECT_EQ(string_literals_of(source, "COMMAND_NAMES"), native_commands);
  EXPECT_EQ(string_literals_of(source, "SNAPSHOT_EVENT"), std::vector<std::string>{snapshot_event});
  EXPECT_EQ(string_literals_of(source, "SNAPSHOT_KEYS"),
            std::vector<std::string>(std::begin(snapshot_keys), std::end(snapshot_keys)));
}

}  // namespace
}  // namespace orvex
