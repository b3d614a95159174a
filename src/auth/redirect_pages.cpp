/*
 * Builds the HTML answers shown in the browser at the end of a sign-in. Page functions supply the
 * body, and the two response functions wrap a body in a status line and headers through
 * html_response. Text from outside enters only through oauth_error_page, which escapes it.
 */
#include "auth/redirect_pages.h"

namespace tidewell::auth {
namespace {

// Leaves a paragraph open for the error text; kErrorPageEnd closes it, so the two halves must
// change together.
constexpr std::string_view kErrorPageStart =
    "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'>"
    "<h2 style='color:#ef4444;'>OAuth Authentication Error</h2><p>";
constexpr std::string_view kErrorPageEnd = "</p></body></html>";

constexpr std::string_view kSecurityErrorPage =
    "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'>"
    "<h2 style='color:#ef4444;'>Security Error</h2><p>CSRF state validation failed.</p></body></html>";

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>Signed in - Tidewell</title></head>"
    "<body style='font:16px/1.5 system-ui,sans-serif;background:#0f1020;color:#eceaff;display:grid;"
    "place-items:center;height:100vh;margin:0'><div style='text-align:center'>"
    "<h1 style='font-weight:600;margin:0 0 8px'>Signed in</h1>"
    "<p style='color:#a8a7c8;margin:0'>You can close this tab and return to Tidewell.</p></div></body></html>";

std::string html_response(std::string_view status_line, std::string_view page) {
  std::string out(status_line);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The length counts bytes, not characters, as HTTP requires: "é" in UTF-8 adds 2.
  out += std::to_string(page.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input never escapes its own output: "a<b&c" becomes "a&lt;b&amp;c".
  // Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The separator stays even without a description: "access_denied" and an empty text give
// "access_denied: ".
std::string oauth_error_page(std::string_view error, std::string_view description) {
  std::string page(kErrorPageStart);
  page += html_escape(error);
  page += ": ";
  page += html_escape(description);
  page += kErrorPageEnd;
  return page;
}

// Both views refer to constants, so they remain valid for the whole program.
std::string_view security_error_page() { return kSecurityErrorPage; }
std::string_view success_page() { return kSuccessPage; }

std::string html_bad_request_response(std::string_view page) {
  return html_response("HTTP/1.1 400 Bad Request", page);
}
std::string html_ok_response(std::string_view page) { return html_response("HTTP/1.1 200 OK", page); }

}  // namespace tidewell::auth
