/*
 * Turns errors into text and component failures into errors. The display and debug forms look up
 * their fixed words in one table by the kind's numeric value, and the user text is cut from the
 * display form. The converters at the end wrap a component's own text in a fixed kind.
 */
#include "error.h"

#include <array>
#include <cstdio>

namespace tidewell {
namespace {

struct KindTexts {
  std::string_view prefix;
  std::string_view name;
};

// Rows must stand in the order of ErrorKind, since the lookups index by its value without a range
// check. A new kind needs its row at the same position.
constexpr std::array<KindTexts, 9> kKinds{{
    {"Storage error: ", "Storage"},
    {"Network error: ", "Network"},
    {"Authentication error: ", "Authentication"},
    {"MIME error: ", "Mime"},
    {"Search error: ", "Search"},
    {"Not found: ", "NotFound"},
    {"Validation error: ", "Validation"},
    {"I/O error: ", "Io"},
    {"Internal error: ", "Internal"},
}};

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20 and
  // escaped; they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string_view error_kind_prefix(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)].prefix; }
std::string_view error_kind_name(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

std::string mail_error_display(const MailError& error) {
  std::string out(error_kind_prefix(error.kind));
  out += error.message;
  return out;
}

std::string mail_error_debug(const MailError& error) {
  std::string out(error_kind_name(error.kind));
  out += '(';
  out += quoted_literal(error.message);
  out += ')';
  return out;
}

std::string mail_error_debug_pretty(const MailError& error) {
  std::string out(error_kind_name(error.kind));
  out += "(\n    ";
  out += quoted_literal(error.message);
  out += ",\n)";
  return out;
}

std::string mail_error_user_text(const MailError& error) {
  std::string display = mail_error_display(error);
  // The first ": " is the one that ends the kind's prefix, so a later one in the message survives:
  // "Network error: smtp: timeout" gives "smtp: timeout".
  auto cut = display.find(": ");
  if (cut == std::string::npos) return display;
  return display.substr(cut + 2);
}

MailError storage_error_from_sqlite(std::string_view sqlite_text) {
  // done_before is not named here or in the converters below, so it keeps its default of 0.
  return {ErrorKind::Storage, std::string(sqlite_text)};
}

MailError internal_error_from_json(std::string_view message, std::size_t line, std::size_t column) {
  std::string text(message);
  if (line != 0) {
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  return {ErrorKind::Internal, std::move(text)};
}

MailError network_error_from_smtp(std::string_view smtp_text) {
  return {ErrorKind::Network, std::string(smtp_text)};
}

MailError mime_error_from_builder(std::string_view builder_text) {
  return {ErrorKind::Mime, std::string(builder_text)};
}

}  // namespace tidewell
