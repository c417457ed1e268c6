// Parses the inputs of urltestdata.json over and over and reports URLs parsed per second, for
// every input and for the inputs that are URLs (a failing parse is cheap here but costly where
// failure is an exception, so both figures are given). Each parse reads the href, as a caller
// does. Then it times one URL whose host has many non-ASCII labels, at growing sizes: the time
// must grow with the size, not its square. Usage: url_bench [urltestdata.json] [seconds per
// measurement]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::size_t parse_all(const std::vector<Case>& cases) {
  std::size_t total = 0;
  for (const auto& c : cases) {
    const auto url =
        c.base ? orvex::url::parse(c.input, std::string_view(*c.base)) : orvex::url::parse(c.input);
    total += url ? url->href().size() : 1;
  }
  return total;
}

// Best of three runs of `seconds` each, in URLs per second.
double measure(const std::vector<Case>& cases, double seconds) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  std::size_t sink = 0;
  for (int run = 0; run < 3; ++run) {
    std::size_t parsed = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      sink += parse_all(cases);
      parsed += cases.size();
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    best = std::max(best, static_cast<double>(parsed) / elapsed);
  }
  if (sink == 42) std::puts("");  // keeps the work observable
  return best;
}

// Best of three parses of "http://" + "é." × labels + "x/", in seconds.
double time_many_labels(std::size_t labels) {
  using Clock = std::chrono::steady_clock;
  std::string input = "http://";
  for (std::size_t i = 0; i < labels; ++i) input += "\xC3\xA9.";
  input += "x/";
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const auto url = orvex::url::parse(input);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!url || url->hostname().size() != 8 * labels + 1) {
      std::fprintf(stderr, "a host of %zu labels did not parse as expected\n", labels);
      std::exit(1);
    }
    best = run == 0 ? elapsed : std::min(best, elapsed);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : ORVEX_URLTESTDATA;
  const double seconds = argc > 2 ? std::stod(argv[2]) : 1.0;
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  const auto data = nlohmann::json::parse(file);
  std::vector<Case> all, valid;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"], std::nullopt};
    if (test.contains("base") && test["base"].is_string()) c.base = test["base"];
    if (!test.value("failure", false)) valid.push_back(c);
    all.push_back(std::move(c));
  }
  parse_all(all);  // warm up, and the ICU object is created
  std::printf("all %zu %.0f\n", all.size(), measure(all, seconds));
  std::printf("valid %zu %.0f\n", valid.size(), measure(valid, seconds));
  for (std::size_t labels : {10000, 100000, 400000}) {
    std::printf("labels %zu %.4f\n", labels, time_many_labels(labels));
  }
  return 0;
}
