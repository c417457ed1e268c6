// The basic URL parser (no state override, UTF-8 only) and the URL serializer.
//
// The parser fills a scratch record whose strings keep their capacity between calls on the same
// thread, then serializes it once into the resulting Url's href. Paths are kept serialized while
// parsing: each segment is "/" followed by the segment, so "" is the empty list and "/" is the
// list holding one empty segment; shortening a path cuts at its last "/".
#include <algorithm>
#include <charconv>

#include "host_parser.h"
#include "percent_encoding.h"
#include "url/url.h"
#include "utf8.h"

namespace orvex::url {
namespace detail {

// The parse result before serialization. port -1 means no port. HostKind::none means no authority,
// so username, password and port are then not written. has_query and has_fragment tell an empty
// component from an absent one. With opaque_path the path is one raw string, not a list.
struct UrlRecord {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;
  std::int32_t port = -1;
  std::string path;
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // clear() keeps each string's capacity, which lets the thread's scratch record be reused without
  // reallocating.
  void reset() {
    scheme.clear();
    special = false;
    username.clear();
    password.clear();
    host_kind = HostKind::none;
    host.clear();
    port = -1;
    path.clear();
    opaque_path = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }
};

// Reads and writes the private layout of Url.
struct UrlBuilder {
  static Url build(const UrlRecord& r) {
    Url u;
    std::string& h = u.href_;
    // The 16 extra bytes cover the most separators one URL can need: ":", "//", ":", "@", ":",
    // five port digits, "?" and "#". That is 13 bytes, and "/." is only written when there is no
    // authority.
    h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() +
              r.path.size() + r.query.size() + r.fragment.size() + 16);
    h = r.scheme;
    u.scheme_end_ = h.size();
    h.push_back(':');
    u.special_ = r.special;
    u.host_kind_ = r.host_kind;
    u.opaque_path_ = r.opaque_path;
    u.port_ = r.port;
    if (r.host_kind != HostKind::none) {
      h.append("//");
      u.username_begin_ = h.size();
      h.append(r.username);
      u.username_end_ = h.size();
      // Without a password, both password offsets collapse onto the end of the username, so
      // password() reads as empty.
      u.password_begin_ = u.password_end_ = h.size();
      if (!r.password.empty()) {
        h.push_back(':');
        u.password_begin_ = h.size();
        h.append(r.password);
        u.password_end_ = h.size();
      }
      if (!r.username.empty() || !r.password.empty()) h.push_back('@');
      u.host_begin_ = h.size();
      h.append(r.host);
      u.host_end_ = h.size();
      if (r.port >= 0) {
        // r.port is at most 65535 here, so five digits fit. The port state rejects larger values,
        // and a copied base port is already valid.
        char digits[8];
        const auto result = std::to_chars(digits, digits + sizeof digits, r.port);
        h.push_back(':');
        h.append(digits, result.ptr);
      }
      u.port_end_ = h.size();
    } else {
      // With no authority, every authority offset collapses onto the end of "scheme:".
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = h.size();
      u.host_begin_ = u.host_end_ = u.port_end_ = h.size();
      // Keeps a path that starts with an empty segment from reading as an authority.
      if (!r.opaque_path && r.path.size() >= 2 && r.path[0] == '/' && r.path[1] == '/') {
        // Example: a path "//x" with no host serializes as "web+x:/.//x". path_begin_ is taken
        // after the "/.", so pathname() still returns "//x".
        h.append("/.");
      }
    }
    u.path_begin_ = h.size();
    h.append(r.path);
    u.path_end_ = h.size();
    if (r.has_query) {
      // query_begin_ points at the "?" and fragment_begin_ at the "#". query() and fragment() skip
      // that one character, while search() and hash() keep it.
      u.query_begin_ = h.size();
      h.push_back('?');
      h.append(r.query);
    }
    if (r.has_fragment) {
      u.fragment_begin_ = h.size();
      h.push_back('#');
      h.append(r.fragment);
    }
    return u;
  }

  // The copy_* helpers read a base Url back into a record so that a relative input can inherit its
  // components. copy_authority also copies the host and port, and copy_query keeps the base's
  // absent-versus-empty query.
  static void copy_scheme(const Url& base, UrlRecord& r) {
    r.scheme.assign(base.scheme());
    r.special = base.special_;
  }
  static void copy_authority(const Url& base, UrlRecord& r) {
    r.username.assign(base.username());
    r.password.assign(base.password());
    copy_host(base, r);
    r.port = base.port_;
  }
  static void copy_host(const Url& base, UrlRecord& r) {
    r.host_kind = base.host_kind_;
    r.host.assign(base.hostname());
  }
  static void copy_path(const Url& base, UrlRecord& r) {
    r.path.assign(base.pathname());
    r.opaque_path = base.opaque_path_;
  }
  static void copy_query(const Url& base, UrlRecord& r) {
    const auto query = base.query();
    r.has_query = query.has_value();
    r.query.assign(query.value_or(std::string_view{}));
  }
  static bool has_opaque_path(const Url& base) { return base.opaque_path_; }
};

namespace {

// at() returns this past the end of the input. Every real byte reads as 0 to 255, so it cannot be
// confused with a byte.
constexpr int kEof = -1;

enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Only ASCII letters change; bytes 0x80 and above pass through unchanged.
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// A drive letter is an ASCII letter followed by ":" or "|"; only the ":" form counts as
// normalized.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// Example: "c|/x", "c:" and "c:#f" qualify, but "c:x" does not, because the third character must
// end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// `lower` must already be lowercase, since only `a` is folded. For example, "%2E" matches "%2e".
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
// The switch on size limits the work to the forms ".", "%2e" in any case, or a mix of both, that
// can spell "..".
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.");
    case 6:
      return equals_ignore_case(s, "%2e%2e");
    default:
      return false;
  }
}

// The first segment of a serialized path list, without its "/".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

// Drops the last segment by cutting at the final "/": "/a/b" becomes "/a", and "/a" becomes "".
// For a file URL whose only segment is a normalized drive letter, the segment stays, so "/C:" is
// never popped away.
void shorten_path(UrlRecord& url) {
  if (url.path.empty()) return;
  const std::size_t last = url.path.rfind('/');
  if (url.scheme == "file" && last == 0 &&
      is_normalized_windows_drive_letter(first_segment(url.path))) {
    return;
  }
  url.path.resize(last);
}

// Per-thread buffers that parse() reuses. Parser views point into decoded_input and cleaned_input,
// buffer collects the scheme or the current path segment, and host receives parse_host's output.
struct Scratch {
  UrlRecord record;
  std::string buffer;
  std::string decoded_input;
  std::string cleaned_input;
  std::string host;

  // A parse of a huge input should not pin its memory to the thread for good.
  void trim() {
    constexpr std::size_t kKeep = 64 * 1024;
    for (std::string* s :
         {&record.username, &record.password, &record.host, &record.path, &record.query,
          &record.fragment, &buffer, &decoded_input, &cleaned_input, &host}) {
      // Swapping with a fresh string gives the storage back; clear() would keep the capacity.
      if (s->capacity() > kKeep) std::string().swap(*s);
    }
  }
};

class Parser {
 public:
  // The parser reads `input` by view and writes through references into `scratch`. Both must stay
  // alive until run() returns.
  Parser(std::string_view input, const Url* base, Scratch& scratch)
      : in_(input),
        n_(static_cast<std::ptrdiff_t>(input.size())),
        base_(base),
        url_(scratch.record),
        buffer_(scratch.buffer),
        host_(scratch.host) {}

  bool run();

 private:
  bool set_host(std::string_view text) {
    if (text.empty()) {
      // Only non-special URLs get here: their empty host is the empty opaque host.
      url_.host_kind = HostKind::empty;
      url_.host.clear();
      return true;
    }
    // Non-special URLs ask parse_host for an opaque host. The swap hands the previous url_.host
    // buffer to host_ for reuse, so neither buffer is freed between calls.
    const auto kind = detail::parse_host(text, !url_.special, host_);
    if (!kind) return false;
    url_.host_kind = *kind;
    url_.host.swap(host_);
    return true;
  }
  // Clearing is needed because the relative and file states may already have copied the base's
  // query into url_.
  void start_query(State& state) {
    url_.has_query = true;
    url_.query.clear();
    state = State::query;
  }
  void start_fragment(State& state) {
    url_.has_fragment = true;
    url_.fragment.clear();
    state = State::fragment;
  }
  int at(std::ptrdiff_t i) const { return i < n_ ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string_view rest(std::ptrdiff_t from) const {
    return from < n_ ? in_.substr(static_cast<std::size_t>(from)) : std::string_view{};
  }
  bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  std::string_view in_;
  std::ptrdiff_t n_;
  const Url* base_;
  UrlRecord& url_;
  std::string& buffer_;
  std::string& host_;
};

// run() visits each input position with c = at(p). A state that sets --p makes the next state read
// the same character again, and ++p consumes one character of look-ahead. kEof is delivered at p
// == n_, and the loop ends once a state leaves p at or past n_. With empty input, scheme_start
// hands kEof to no_scheme, which fails without a base.
bool Parser::run() {
  url_.reset();
  buffer_.clear();
  State state = State::scheme_start;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Authority, host, port and file host read their buffer straight from the input.
  std::ptrdiff_t mark = 0;
  std::uint32_t port_value = 0;

  for (std::ptrdiff_t p = 0;; ++p) {
    int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_.push_back(to_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(to_lower(c));
        } else if (c == ':') {
          // The swap moves the scheme into the record without copying; buffer_ is then cleared for
          // the path.
          url_.scheme.swap(buffer_);
          buffer_.clear();
          url_.special = is_special_scheme(url_.scheme);
          if (url_.scheme == "file") {
            state = State::file;
          } else if (url_.special && base_ != nullptr && base_->scheme() == url_.scheme) {
            state = State::special_relative_or_authority;
          } else if (url_.special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // For example, "mailto:x" has neither authority nor path list; the rest of the input
            // up to "?" or "#" is the path.
            url_.opaque_path = true;
            url_.path.clear();
            state = State::opaque_path;
          }
        } else {
          buffer_.clear();
          state = State::no_scheme;
          // No ":" ended the scheme, so parsing restarts from offset 0 as schemeless input; ++p
          // turns -1 into 0. For example, "foo/bar" with a base resolves as a relative path.
          p = -1;
        }
        break;

      case State::no_scheme:
        // Against a base with an opaque path, only an input starting with "#" can resolve. For
        // example, base "mailto:x" with input "#y" gives "mailto:x#y".
        if (base_ == nullptr || (UrlBuilder::has_opaque_path(*base_) && c != '#')) return false;
        if (UrlBuilder::has_opaque_path(*base_)) {
          UrlBuilder::copy_scheme(*base_, url_);
          UrlBuilder::copy_path(*base_, url_);
          UrlBuilder::copy_query(*base_, url_);
          start_fragment(state);
        } else if (!base_is_file()) {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
          mark = p + 1;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        UrlBuilder::copy_scheme(*base_, url_);
        if (c == '/' || (url_.special && c == '\\')) {
          state = State::relative_slash;
        } else {
          UrlBuilder::copy_authority(*base_, url_);
          UrlBuilder::copy_path(*base_, url_);
          UrlBuilder::copy_query(*base_, url_);
          if (c == '?') {
            start_query(state);
          } else if (c == '#') {
            start_fragment(state);
          } else if (c != kEof) {
            url_.has_query = false;
            url_.query.clear();
            shorten_path(url_);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (url_.special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
          mark = p + 1;
        } else {
          UrlBuilder::copy_authority(*base_, url_);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        // Both branches reach the state that skips every "/" and "\\", so "http:\\\\h" and
        // "http:h" both reach the authority at "h".
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          mark = p;
          --p;
        }
        break;

      // Each "@" turns the text since mark into credentials, so the last "@" decides where the
      // host starts. The first ":" splits username from password. Example: "a:b@c@h" first gives
      // username "a" and password "b", then the second "@" appends "%40c", giving password
      // "b%40c".
      case State::authority:
        if (c == '@') {
          std::string& first = password_token_seen ? url_.password : url_.username;
          if (at_sign_seen) first.append("%40");
          at_sign_seen = true;
          const std::string_view credentials = in_.substr(mark, p - mark);
          for (std::size_t i = 0; i < credentials.size(); ++i) {
            const auto byte = static_cast<unsigned char>(credentials[i]);
            if (byte == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url_.password : url_.username;
            if (in_set(byte, kUserinfoSet)) {
              append_percent_encoded_byte(target, byte);
            } else {
              target.push_back(static_cast<char>(byte));
            }
          }
          mark = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
          if (at_sign_seen && p == mark) return false;
          p = mark - 1;
          state = State::host;
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (p == mark) return false;
          if (!set_host(in_.substr(mark, p - mark))) return false;
          state = State::port;
          mark = p + 1;
          port_value = 0;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
          // An empty host fails only for special schemes; set_host turns it into the empty opaque
          // host otherwise.
          if (url_.special && p == mark) return false;
          if (!set_host(in_.substr(mark, p - mark))) return false;
          state = State::path_start;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;

      case State::port:
        if (is_digit(c)) {
          port_value =
              std::min<std::uint32_t>(port_value * 10 + static_cast<unsigned>(c - '0'), 0x10000);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special && c == '\\')) {
          if (p != mark) {
            if (port_value > 0xFFFF) return false;
            const auto default_value = default_port(url_.scheme);
            url_.port = (default_value && *default_value == port_value)
                            ? -1
                            : static_cast<std::int32_t>(port_value);
          }
          state = State::path_start;
          --p;
        } else {
          return false;
        }
        break;

      case State::file:
        // The scheme fields are set even when this state is reached from no_scheme through a file
        // base.
        url_.scheme.assign("file");
        url_.special = true;
        url_.host_kind = HostKind::empty;
        url_.host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_is_file()) {
          UrlBuilder::copy_host(*base_, url_);
          UrlBuilder::copy_path(*base_, url_);
          UrlBuilder::copy_query(*base_, url_);
          if (c == '?') {
            start_query(state);
          } else if (c == '#') {
            start_fragment(state);
          } else if (c != kEof) {
            url_.has_query = false;
            url_.query.clear();
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
          mark = p + 1;
        } else {
          if (base_is_file()) {
            UrlBuilder::copy_host(*base_, url_);
            const std::string_view base_first = first_segment(base_->pathname());
            if (!starts_with_windows_drive_letter(rest(p)) && !base_->has_opaque_path() &&
                is_normalized_windows_drive_letter(base_first)) {
              url_.path.push_back('/');
              url_.path.append(base_first);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view text = in_.substr(mark, p - mark);
          --p;
          if (is_windows_drive_letter(text)) {
            // The drive letter becomes the first path segment instead of a host.
            buffer_.assign(text);
            state = State::path;
          } else if (text.empty()) {
            url_.host_kind = HostKind::empty;
            url_.host.clear();
            state = State::path_start;
          } else {
            if (!set_host(text)) return false;
            if (url_.host == "localhost") {
              url_.host_kind = HostKind::empty;
              url_.host.clear();
            }
            state = State::path_start;
          }
        }
        break;

      case State::path_start:
        // Special URLs consume a leading slash or backslash, because the path state writes its own
        // "/" per segment. In a non-special URL, "?" or "#" here leaves the path empty, and at
        // kEof the path stays the empty list.
        if (url_.special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query(state);
        } else if (c == '#') {
          start_fragment(state);
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      // Each visit handles one whole segment, then sees its terminator in c. The loop's ++p steps
      // past a slash into the next segment, while kEof leaves p at n_ and ends the loop.
      case State::path: {
        // Take the rest of the segment in one go.
        std::ptrdiff_t end = p;
        while (end < n_) {
          const char ch = in_[end];
          if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && url_.special)) break;
          ++end;
        }
        if (end > p) {
          append_percent_encoded(buffer_, in_.substr(p, end - p), kPathSet);
          p = end;
          c = at(p);
        }
        const bool slash = c == '/' || (url_.special && c == '\\');
        if (is_double_dot(buffer_)) {
          shorten_path(url_);
          // ".." pops a segment. When no slash follows, it leaves an empty last segment, so "/a/b"
          // followed by ".." at the end gives "/a/". "." likewise turns "/a" into "/a/".
          if (!slash) url_.path.push_back('/');
        } else if (is_single_dot(buffer_)) {
          if (!slash) url_.path.push_back('/');
        } else {
          // Only the first segment of a file path is a drive; "C|" is rewritten in place to "C:".
          if (url_.path.empty() && is_windows_drive_letter(buffer_) && url_.scheme == "file") {
            buffer_[1] = ':';
          }
          url_.path.push_back('/');
          url_.path.append(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          start_query(state);
        } else if (c == '#') {
          start_fragment(state);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          start_query(state);
        } else if (c == '#') {
          start_fragment(state);
        } else if (c == ' ') {
          // A space before "?" or "#" is escaped so that the path survives a later removal of
          // the query or fragment without gaining a trailing space.
          const int next = at(p + 1);
          if (next == '?' || next == '#') {
            url_.path.append("%20");
          } else {
            url_.path.push_back(' ');
          }
        } else if (c != kEof) {
          const auto byte = static_cast<unsigned char>(c);
          if (in_set(byte, kC0ControlSet)) {
            append_percent_encoded_byte(url_.path, byte);
          } else {
            url_.path.push_back(static_cast<char>(byte));
          }
        }
        break;

      case State::query: {
        // The query is everything up to the first "#", encoded in one call, and special schemes
        // use a different encode set. If a "#" was found, the loop's ++p skips it and the fragment
        // begins; otherwise p == n_ ends the loop.
        const std::size_t hash = in_.find('#', static_cast<std::size_t>(p));
        const std::ptrdiff_t end =
            hash == std::string_view::npos ? n_ : static_cast<std::ptrdiff_t>(hash);
        append_percent_encoded(url_.query, in_.substr(p, end - p),
                               url_.special ? kSpecialQuerySet : kQuerySet);
        p = end;
        if (p < n_) start_fragment(state);
        break;
      }

      case State::fragment:
        // The fragment takes all remaining input, including any further "#" characters.
        if (p < n_) append_percent_encoded(url_.fragment, in_.substr(p), kFragmentSet);
        p = n_;
        break;
    }
    if (p >= n_) break;
  }
  return true;
}

}  // namespace
}  // namespace detail

bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws";
    case 3:
      return scheme == "ftp" || scheme == "wss";
    case 4:
      return scheme == "http" || scheme == "file";
    case 5:
      return scheme == "https";
    default:
      return false;
  }
}

// file has no default port, so effective_port() of a file URL without a port is absent.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// One scan checks for non-ASCII bytes and for tab, LF or CR. Replacement only writes U+FFFD bytes,
// so that flag stays correct for decoded input. The input then loses leading and trailing bytes up
// to 0x20, then every tab, LF and CR. build() copies into the Url's own href, so the result does
// not point into the thread's scratch.
std::optional<Url> parse(std::string_view input, const Url* base) {
  thread_local detail::Scratch scratch;
  bool ascii = true;
  bool has_tab_or_newline = false;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    ascii = ascii && byte < 0x80;
    has_tab_or_newline = has_tab_or_newline || byte == '\t' || byte == '\n' || byte == '\r';
  }
  // The standard parses a string of scalar values: ill-formed UTF-8 is decoded with U+FFFD.
  if (!ascii && !detail::is_valid_utf8(input)) {
    scratch.decoded_input.clear();
    detail::append_utf8_with_replacement(scratch.decoded_input, input);
    input = scratch.decoded_input;
  }
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
    input.remove_suffix(1);
  }
  if (has_tab_or_newline) {
    scratch.cleaned_input.clear();
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') scratch.cleaned_input.push_back(c);
    }
    input = scratch.cleaned_input;
  }
  detail::Parser parser(input, base, scratch);
  std::optional<Url> result;
  if (parser.run()) result = detail::UrlBuilder::build(scratch.record);
  // trim() runs after build(), because build() reads scratch.record.
  scratch.trim();
  return result;
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base string is parsed without a base of its own, and if it fails the whole parse fails.
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

}  // namespace orvex::url
