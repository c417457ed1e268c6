// Punycode with the parameters of RFC 3492, section 5. Both directions keep the textbook's
// arithmetic (so the digits are the same) but replace its per-character scans with a Fenwick
// tree over label positions.
#include "punycode.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvex::url::detail {
namespace {

constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTMin = 1;
constexpr std::uint64_t kTMax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
// ICU decodes with 31-bit integers; encoding stays within them so that every label written
// here reads back through any decoder of that size.
constexpr std::uint64_t kMaxInt = 0x7FFFFFFF;

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint64_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

int decode_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

void append_integer(std::string& out, std::uint64_t q, std::uint64_t bias) {
  for (std::uint64_t k = kBase;; k += kBase) {
    const std::uint64_t t = threshold(k, bias);
    if (q < t) break;
    out.push_back(encode_digit(t + (q - t) % (kBase - t)));
    q = (q - t) / (kBase - t);
  }
  out.push_back(encode_digit(q));
}

// Counts marked positions before a position, and finds the k-th marked one, in O(log n).
class PositionSet {
 public:
  explicit PositionSet(std::size_t size) : tree_(size + 1, 0) {}

  void add(std::size_t position, int amount) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += amount;
  }

  // Marked positions in [0, end).
  std::uint64_t count_before(std::size_t end) const {
    std::uint64_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += static_cast<std::uint64_t>(tree_[i]);
    return sum;
  }

  // The position of the marked entry with `rank` marked entries before it (one must exist).
  std::size_t find(std::uint64_t rank) const {
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      const std::size_t next = position + step;
      if (next < tree_.size() && static_cast<std::uint64_t>(tree_[next]) <= rank) {
        position = next;
        rank -= static_cast<std::uint64_t>(tree_[next]);
      }
    }
    return position;
  }

 private:
  std::vector<int> tree_;
};

}  // namespace

bool append_punycode(std::string& out, std::u32string_view label) {
  // The encoder of RFC 3492 takes the code points in increasing order; for each occurrence it
  // writes how many already handled code points lie since the previous occurrence. Sorting the
  // occurrences and counting handled positions with the set gives the same deltas.
  PositionSet handled(label.size());
  std::vector<std::pair<char32_t, std::size_t>> pending;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] < kInitialN) {
      out.push_back(static_cast<char>(label[i]));
      handled.add(i, 1);
    } else {
      pending.emplace_back(label[i], i);
    }
  }
  const std::uint64_t basic = label.size() - pending.size();
  if (basic > 0) out.push_back('-');
  std::sort(pending.begin(), pending.end());

  char32_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint64_t handled_count = basic;
  std::uint64_t bias = kInitialBias;
  // A decoder's running index is the delta plus a position within the label.
  const auto overflows = [&] { return delta > kMaxInt - handled_count; };
  for (std::size_t group = 0; group < pending.size();) {
    const char32_t m = pending[group].first;
    delta += static_cast<std::uint64_t>(m - n) * (handled_count + 1);
    if (overflows()) return false;
    std::size_t counted_to = 0;
    std::size_t end = group;
    for (; end < pending.size() && pending[end].first == m; ++end) {
      const std::size_t position = pending[end].second;
      delta += handled.count_before(position) - handled.count_before(counted_to);
      if (overflows()) return false;
      append_integer(out, delta, bias);
      bias = adapt(delta, handled_count + 1, handled_count == basic);
      delta = 0;
      ++handled_count;
      counted_to = position + 1;
    }
    delta += handled.count_before(label.size()) - handled.count_before(counted_to) + 1;
    if (overflows()) return false;
    for (; group < end; ++group) handled.add(pending[group].second, 1);
    n = m + 1;
  }
  return true;
}

std::optional<std::u32string> punycode_decode(std::string_view encoded) {
  const std::size_t delimiter = encoded.rfind('-');
  const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  for (std::size_t i = 0; i < basic; ++i) {
    if (static_cast<unsigned char>(encoded[i]) >= 0x80) return std::nullopt;
  }

  // Each inserted code point with the index it was inserted at, in insertion order.
  std::vector<std::pair<char32_t, std::uint64_t>> inserted;
  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint64_t bias = kInitialBias;
  std::uint64_t length = basic;
  for (std::size_t in = basic > 0 ? basic + 1 : 0; in < encoded.size();) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= encoded.size()) return std::nullopt;
      const int digit = decode_digit(encoded[in++]);
      if (digit < 0) return std::nullopt;
      if (static_cast<std::uint64_t>(digit) > (kMaxInt - i) / w) return std::nullopt;
      i += static_cast<std::uint64_t>(digit) * w;
      const std::uint64_t t = threshold(k, bias);
      if (static_cast<std::uint64_t>(digit) < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    ++length;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    inserted.emplace_back(static_cast<char32_t>(n), i);
    ++i;
  }

  // The last insertion ends at its own index; going backwards, each earlier one ends in the
  // free slot of its index among those the later ones left. Basic code points fill the rest.
  std::u32string out(length, U'\0');
  std::vector<bool> taken(length, false);
  PositionSet free_slots(length);
  for (std::size_t slot = 0; slot < length; ++slot) free_slots.add(slot, 1);
  for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
    const std::size_t slot = free_slots.find(it->second);
    out[slot] = it->first;
    taken[slot] = true;
    free_slots.add(slot, -1);
  }
  std::size_t next_basic = 0;
  for (std::size_t slot = 0; slot < length; ++slot) {
    if (!taken[slot]) out[slot] = static_cast<unsigned char>(encoded[next_basic++]);
  }
  return out;
}

}  // namespace orvex::url::detail
