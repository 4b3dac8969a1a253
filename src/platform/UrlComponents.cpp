/*
 * Splits URL text into parts, checks each against the ASCII characters allowed there, and joins
 * the parts back into text. Parsing cuts the text in a fixed order (fragment, query, scheme,
 * authority, path), so each search sees only what the earlier cuts left. The parts stay
 * percent-encoded; decoding happens in host(), path() and query(), on a copy. The setters use the
 * same checks as parsing but look at one part at a time, so string() is where clashes between
 * parts are caught.
 */
#include "platform/UrlComponents.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace kelto::platform {
namespace {

constexpr std::string_view kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigit = "0123456789";
constexpr std::string_view kUnreservedMarks = "-._~";
constexpr std::string_view kSubDelims = "!$&'()*+,;=";

UrlCharacterSet unreservedAndSubDelims() {
  return UrlCharacterSet(kAlpha).adding(kDigit).adding(kUnreservedMarks).adding(kSubDelims);
}

UrlCharacterSet pchar() { return unreservedAndSubDelims().adding(":@"); }

// Gives 0 to 15 for a digit of either case and -1 for anything else; callers test for a negative
// result before using it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Every character is in the set or is part of a well-formed "%XX" escape.
bool isValidEncoded(std::string_view s, const UrlCharacterSet& allowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 fails it, while "%41" has size 3
      // and goes on.
      if (i + 2 >= s.size()) return false;
      if (hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
      i += 2;
    } else if (!allowed.contains(c)) {
      return false;
    }
  }
  return true;
}

bool isValidScheme(std::string_view s) {
  if (s.empty() || kAlpha.find(s[0]) == std::string_view::npos) return false;
  static const UrlCharacterSet rest = UrlCharacterSet(kAlpha).adding(kDigit).adding("+-.");
  for (char c : s) {
    if (!rest.contains(c)) return false;
  }
  return true;
}

bool isValidHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // A size of at least 3 rules out "[]". Between the brackets only single characters are
    // checked, not the grammar of an address, and "%" is not among them, so a literal cannot hold
    // escapes.
    if (host.size() < 3 || host.back() != ']') return false;
    static const UrlCharacterSet literal =
        UrlCharacterSet("0123456789abcdefABCDEF:.vV").adding(kUnreservedMarks).adding(kSubDelims);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!literal.contains(c)) return false;
    }
    return true;
  }
  return isValidEncoded(host, unreservedAndSubDelims());
}

// An empty port is valid and yields no number, so ok is what tells "h:" (true) from "h:x" (false).
// Because the number is kept rather than the text, "h:080" is written back as "h:80" and "h:" as
// "h".
std::optional<int> parsePort(std::string_view s, bool& ok) {
  ok = true;
  if (s.empty()) return std::nullopt;
  long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      ok = false;
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the sum small however long the input: it never exceeds 65535
    // * 10 + 9 = 655359.
    if (value > 65535) {
      ok = false;
      return std::nullopt;
    }
  }
  return static_cast<int>(value);
}

}  // namespace

UrlCharacterSet::UrlCharacterSet(std::string_view characters) {
  for (char c : characters) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 128) bits_.set(u);
  }
}

const UrlCharacterSet& UrlCharacterSet::urlQueryAllowed() {
  // The set is built on first use and never deleted, so the returned reference stays valid even
  // while other static objects are being destroyed at exit.
  static const auto* set = new UrlCharacterSet(pchar().adding("/?"));
  return *set;
}

const UrlCharacterSet& UrlCharacterSet::urlFragmentAllowed() {
  static const auto* set = new UrlCharacterSet(pchar().adding("/?"));
  return *set;
}

const UrlCharacterSet& UrlCharacterSet::urlPathAllowed() {
  static const auto* set = new UrlCharacterSet(pchar().adding("/"));
  return *set;
}

const UrlCharacterSet& UrlCharacterSet::urlUserAllowed() {
  static const auto* set = new UrlCharacterSet(unreservedAndSubDelims());
  return *set;
}

const UrlCharacterSet& UrlCharacterSet::urlPasswordAllowed() {
  static const auto* set = new UrlCharacterSet(unreservedAndSubDelims());
  return *set;
}

const UrlCharacterSet& UrlCharacterSet::urlHostAllowed() {
  // Wider than what isValidHost takes for a plain name: "[", ":" and "]" pass there only in a
  // bracketed literal.
  static const auto* set = new UrlCharacterSet(unreservedAndSubDelims().adding("[:]"));
  return *set;
}

// Works on a copy, as adding does, so a shared set such as urlQueryAllowed() can be the starting
// point without being changed.
UrlCharacterSet UrlCharacterSet::removing(std::string_view characters) const {
  UrlCharacterSet out = *this;
  for (char c : characters) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 128) out.bits_.reset(u);
  }
  return out;
}

UrlCharacterSet UrlCharacterSet::adding(std::string_view characters) const {
  UrlCharacterSet out = *this;
  for (char c : characters) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 128) out.bits_.set(u);
  }
  return out;
}

bool UrlCharacterSet::contains(char c) const {
  // Where char is signed, a byte above 0x7F would be negative; the cast makes it 128 or more, and
  // the range test then keeps it away from the bitset, whose test() throws outside its size.
  const auto u = static_cast<unsigned char>(c);
  return u < 128 && bits_.test(u);
}

// Works byte by byte, so "é" (bytes C3 A9) becomes "%C3%A9". A "%" in the text is escaped too
// unless the set holds it: encoding "%41" with one of the sets above gives "%2541".
std::optional<std::string> addingPercentEncoding(std::string_view text, const UrlCharacterSet& allowed) {
  if (!isValidUtf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (allowed.contains(c)) {
      out.push_back(c);
    } else {
      const auto u = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked only after decoding, since one character may be spread over several escapes: "%C3%A9"
  // is valid as a whole, "%C3" alone is not.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<UrlComponents> UrlComponents::parse(std::string_view s) {
  // A URL holds printable ASCII only; everything else must arrive percent-encoded.
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return std::nullopt;
  }

  UrlComponents out;
  std::string_view rest = s;

  // Fragment and query first: neither "?" nor "#" can appear earlier than where they start.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // Runs after the fragment is cut off, so a "?" behind "#" belongs to the fragment: "a#b?c" has
  // no query.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.query_ = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // A scheme is a prefix up to ":" that comes before any "/".
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    const auto slash = rest.find('/');
    // In "a/b:c" the slash comes first and the colon stays in the path. A colon ahead of any slash
    // must end a valid scheme, so "1a:b" is refused rather than taken as a path.
    if (slash == std::string_view::npos || colon < slash) {
      const std::string_view scheme = rest.substr(0, colon);
      if (!isValidScheme(scheme)) return std::nullopt;
      out.scheme_ = std::string(scheme);
      rest = rest.substr(colon + 1);
    }
  }

  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    // substr throws when its start is past the end, so a missing slash needs its own case. The
    // path after an authority is thus empty or starts with "/", as string() requires.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    // The last "@" ends the user information; an earlier one stays in it and fails the checks
    // below, as in "a@b@h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (auto c = userinfo.find(':'); c != std::string_view::npos) {
        out.password_ = std::string(userinfo.substr(c + 1));
        userinfo = userinfo.substr(0, c);
        // Only the first ":" separates user from password, so later ones are part of the password:
        // "u:a:b" gives "a:b". The shared set lacks ":", hence the addition.
        if (!isValidEncoded(*out.password_, UrlCharacterSet::urlPasswordAllowed().adding(":"))) return std::nullopt;
      }
      if (!isValidEncoded(userinfo, UrlCharacterSet::urlUserAllowed())) return std::nullopt;
      out.user_ = std::string(userinfo);
    }

    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // A bracketed literal contains colons of its own, so the port is looked for only after "]":
    // "[::1]:80" gives host "[::1]" and port "80".
    if (!authority.empty() && authority.front() == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
        hasPort = true;
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
      hasPort = true;
    }
    if (!isValidHost(host)) return std::nullopt;
    out.host_ = std::string(host);
    if (hasPort) {
      bool ok = false;
      out.port_ = parsePort(port, ok);
      if (!ok) return std::nullopt;
    }
  }

  if (!isValidEncoded(rest, UrlCharacterSet::urlPathAllowed())) return std::nullopt;
  out.path_ = std::string(rest);
  if (out.query_ && !isValidEncoded(*out.query_, UrlCharacterSet::urlQueryAllowed())) return std::nullopt;
  if (out.fragment_ && !isValidEncoded(*out.fragment_, UrlCharacterSet::urlFragmentAllowed())) return std::nullopt;
  // Without a scheme, a ":" in the first segment would be read back as one.
  if (!out.scheme_ && !out.host_) {
    const auto firstSegment = std::string_view(out.path_).substr(0, out.path_.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
  }
  return out;
}

std::optional<std::string> UrlComponents::host() const {
  if (!host_) return std::nullopt;
  return removingPercentEncoding(*host_);
}

std::optional<std::string> UrlComponents::path() const { return removingPercentEncoding(path_); }

std::optional<std::string> UrlComponents::query() const {
  if (!query_) return std::nullopt;
  return removingPercentEncoding(*query_);
}

bool UrlComponents::setScheme(std::optional<std::string> scheme) {
  // As in the other setters, the check comes before the move, so a refusal leaves the old value;
  // passing no value clears the part.
  if (scheme && !isValidScheme(*scheme)) return false;
  scheme_ = std::move(scheme);
  return true;
}

bool UrlComponents::setPercentEncodedHost(std::optional<std::string> host) {
  if (host && !isValidHost(*host)) return false;
  host_ = std::move(host);
  return true;
}

bool UrlComponents::setPort(std::optional<int> port) {
  if (port && (*port < 0 || *port > 65535)) return false;
  port_ = port;
  return true;
}

bool UrlComponents::setPercentEncodedPath(std::string path) {
  // The path is judged alone: "//x" or "a:b" is accepted here, and string() may still refuse it
  // depending on the other parts.
  if (!isValidEncoded(path, UrlCharacterSet::urlPathAllowed())) return false;
  path_ = std::move(path);
  return true;
}

bool UrlComponents::setPercentEncodedQuery(std::optional<std::string> query) {
  if (query && !isValidEncoded(*query, UrlCharacterSet::urlQueryAllowed())) return false;
  query_ = std::move(query);
  return true;
}

bool UrlComponents::setPercentEncodedFragment(std::optional<std::string> fragment) {
  if (fragment && !isValidEncoded(*fragment, UrlCharacterSet::urlFragmentAllowed())) return false;
  fragment_ = std::move(fragment);
  return true;
}

std::optional<std::string> UrlComponents::string() const {
  std::string out;
  if (scheme_) out += *scheme_ + ":";
  const bool hasAuthority = host_ || user_ || password_ || port_;
  if (hasAuthority) {
    out += "//";
    if (user_ || password_) {
      out += user_.value_or("");
      if (password_) {
        out += ':';
        out += *password_;
      }
      out += "@";
    }
    out += host_.value_or("");
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    // Without the slash the path would run into the host: "h" and "a" would read back as host
    // "ha".
    if (!path_.empty() && path_.front() != '/') return std::nullopt;
  } else {
    // Written without an authority, a path such as "//x" would be parsed as host "x".
    if (path_.substr(0, 2) == "//") return std::nullopt;
    // Once a scheme is written, its colon is the first one, so colons in the path are harmless;
    // without it "a:b" would read back as scheme "a".
    if (!scheme_) {
      const auto firstSegment = std::string_view(path_).substr(0, path_.find('/'));
      if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
    }
  }
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

}  // namespace kelto::platform
