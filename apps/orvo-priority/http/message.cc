/*
 * Looks up and replaces headers without regard to case, and turns a raw request target into a
 * decoded path and a map of query parameters. Header lookups scan the list from the front through
 * SameName, so the earliest of several equal names is found first. SplitTarget cuts the target at
 * its raw separators and only then passes the pieces to DecodeUrl, so an encoded "&" or "=" stays
 * part of its value.
 */
#include "http/message.h"

#include <cctype>

namespace orvo::http {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string Request::get_header_value(std::string_view name, size_t i) const {
  for (const auto& [n, v] : headers) {
    // The && lets i count down only on matching names. With headers A, B, a and i = 1, the first A
    // lowers i to 0 and the last field is returned.
    if (SameName(n, name) && i-- == 0) return v;
  }
  return {};
}

size_t Request::get_header_value_count(std::string_view name) const {
  size_t count = 0;
  for (const auto& field : headers) count += SameName(field.first, name);
  return count;
}

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void Response::set_header(std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (SameName(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::get_header_value(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) return v;
  }
  return {};
}

bool Response::has_header(std::string_view name) const {
  for (const auto& field : headers) {
    if (SameName(field.first, name)) return true;
  }
  return false;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeUrl(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a trailing "%4" is copied as written. For "%41" the
    // digits 4 and 1 give 4 * 16 + 1 = 65, "A".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

bool SplitTarget(std::string_view target, std::string& path,
                 std::multimap<std::string, std::string>& params) {
  const size_t q = target.find('?');
  path = DecodeUrl(target.substr(0, q), false);
  params.clear();
  // Tested after decoding, since "%00" becomes a NUL only there.
  if (path.find('\0') != std::string::npos) return false;
  if (q == std::string_view::npos) return true;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    // Only the first "=" separates: "x=a=b" gives x the value "a=b", and a bare "x" gets an empty
    // value.
    const size_t eq = item.find('=');
    params.emplace(DecodeUrl(item.substr(0, eq), true), eq == std::string_view::npos
                                                            ? std::string()
                                                            : DecodeUrl(item.substr(eq + 1), true));
  }
  return true;
}

}  // namespace orvo::http
