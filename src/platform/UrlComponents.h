#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::platform {

// A set of ASCII characters that may stay unescaped in some part of a URL.
class UrlCharacterSet {
 public:
  UrlCharacterSet() = default;
  explicit UrlCharacterSet(std::string_view characters);

  // The RFC 3986 sets: query and fragment (pchar / "/" / "?"), path (pchar / "/"),
  // user and password (unreserved / sub-delims), host (reg-name, plus "[" ":" "]" for IP literals).
  static const UrlCharacterSet& urlQueryAllowed();
  static const UrlCharacterSet& urlFragmentAllowed();
  static const UrlCharacterSet& urlPathAllowed();
  static const UrlCharacterSet& urlUserAllowed();
  static const UrlCharacterSet& urlPasswordAllowed();
  static const UrlCharacterSet& urlHostAllowed();

  UrlCharacterSet removing(std::string_view characters) const;
  UrlCharacterSet adding(std::string_view characters) const;
  bool contains(char c) const;

 private:
  std::bitset<128> bits_;
};

// Writes every character outside `allowed` as its UTF-8 bytes, each as "%" and two upper-case
// hexadecimal digits. Nothing when the text is not valid UTF-8.
std::optional<std::string> addingPercentEncoding(std::string_view text, const UrlCharacterSet& allowed);

// Decodes "%XX" escapes. Nothing when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

// A URL split into its parts, kept in their percent-encoded form. An absent part (no "?") is kept
// apart from an empty one ("?" and nothing after it).
class UrlComponents {
 public:
  UrlComponents() = default;

  // Splits an absolute or relative URL reference (never resolved against a base). Nothing when
  // the text is not a URL: a character a URL cannot hold (a space, a non-ASCII byte...), a bad
  // "%" escape, a bad scheme or port.
  static std::optional<UrlComponents> parse(std::string_view urlString);

  const std::optional<std::string>& scheme() const { return scheme_; }
  const std::optional<std::string>& percentEncodedUser() const { return user_; }
  const std::optional<std::string>& percentEncodedPassword() const { return password_; }
  const std::optional<std::string>& percentEncodedHost() const { return host_; }
  const std::optional<int>& port() const { return port_; }
  const std::string& percentEncodedPath() const { return path_; }
  const std::optional<std::string>& percentEncodedQuery() const { return query_; }
  const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

  // Decoded forms (nothing when absent or when the escapes do not decode).
  std::optional<std::string> host() const;
  std::optional<std::string> path() const;
  std::optional<std::string> query() const;

  // Setters for the encoded forms refuse (false, nothing changed) text that is not valid for the
  // part: a character outside its set or a malformed escape.
  bool setScheme(std::optional<std::string> scheme);
  bool setPercentEncodedHost(std::optional<std::string> host);
  bool setPort(std::optional<int> port);
  bool setPercentEncodedPath(std::string path);
  bool setPercentEncodedQuery(std::optional<std::string> query);
  bool setPercentEncodedFragment(std::optional<std::string> fragment);

  // The URL text rebuilt from the parts; nothing when they do not make a URL (a path not starting
  // with "/" after an authority, or one starting with "//" without one).
  std::optional<std::string> string() const;

 private:
  std::optional<std::string> scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace kelto::platform
