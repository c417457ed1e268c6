/*
 * Checks `decode_worker_health`, which accepts a worker's health body only as one JSON object. It
 * requires a string "status" and an "uptimeMs" that is a non-negative integer within the unsigned
 * 64-bit range. "providers" must be an array of strings or null, and "workerName" a string or
 * null. Unknown keys may hold any value.
 */
#include <gtest/gtest.h>

#include "state/health_probe.h"

namespace orvex {
namespace {

// Fractions, exponents, negatives and 2^64 are refused for uptimeMs, while 2^64−1 is accepted. A
// key repeated at the top level is refused, even with the same value. A key repeated inside an
// unknown nested value is accepted. Trailing data after the object, an array wrapper, empty input
// and non-JSON are refused.
TEST(WorkerHealthDecoding, AcceptsOnlyTheStrictShape) {
  struct Case {
    const char* body;
    bool valid;
  };
  const Case cases[] = {
      {R"({"status":"running","uptimeMs":5})", true},
      {R"({"status":"running","uptimeMs":18446744073709551615})", true},
      {R"({"status":"running","uptimeMs":0,"providers":null,"workerName":null})", true},
      {R"({"status":"busy","uptimeMs":1,"version":"9.9","extra":{"a":[1,{"b":2}]}})", true},
      {R"({"status":"running","uptimeMs":1,"nested":{"k":1,"k":2}})", true},
      {R"( {"status":"running","uptimeMs":1} )", true},
      {R"({"status":"running","uptimeMs":18446744073709551616})", false},
      {R"({"status":"running","uptimeMs":12.5})", false},
      {R"({"status":"running","uptimeMs":1e3})", false},
      {R"({"status":"running","uptimeMs":-1})", false},
      {R"({"status":"running","uptimeMs":"5"})", false},
      {R"({"status":"running","uptimeMs":null})", false},
      {R"({"status":"running"})", false},
      {R"({"uptimeMs":5})", false},
      {R"({"status":null,"uptimeMs":5})", false},
      {R"({"status":7,"uptimeMs":5})", false},
      {R"({"status":"running","uptimeMs":5,"status":"running"})", false},
      {R"({"status":"running","uptimeMs":5,"extra":1,"extra":2})", false},
      {R"({"status":"running","uptimeMs":5,"providers":"codex"})", false},
      {R"({"status":"running","uptimeMs":5,"providers":["codex",1]})", false},
      {R"({"status":"running","uptimeMs":5,"workerName":3})", false},
      {R"([{"status":"running","uptimeMs":5}])", false},
      {R"({"status":"running","uptimeMs":5}{})", false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_worker_health(c.body).has_value(), c.valid) << c.body;
}

// Key order does not matter, and the full u64 uptime survives decoding. A null "providers" and an
// absent "workerName" both decode as empty optionals.
TEST(WorkerHealthDecoding, KeepsNamesProvidersAndTheFullRange) {
  auto health = decode_worker_health(
      R"({"providers":["claude_code","x"],"workerName":"Mac","uptimeMs":18446744073709551615,"status":"running"})");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, "running");
  EXPECT_EQ(health->uptime_ms, 18446744073709551615ULL);
  EXPECT_EQ(health->worker_name, "Mac");
  EXPECT_EQ(health->providers, (std::vector<std::string>{"claude_code", "x"}));
  auto bare = decode_worker_health(R"({"status":"running","uptimeMs":5,"providers":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->providers);
  EXPECT_FALSE(bare->worker_name);
}

}  // namespace
}  // namespace orvex
