#pragma once
// What the loopback redirect listener writes back to the browser: fixed answers and three small
// pages, every byte fixed except the escaped error text.
#include <string>
#include <string_view>

namespace tidewell::auth {

// Replaces " & ' < > by their character references; nothing else changes.
std::string html_escape(std::string_view text);

inline constexpr std::string_view kMethodNotAllowedResponse =
    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBadRequestResponse =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The page for an error the identity provider reported; both texts are escaped here.
std::string oauth_error_page(std::string_view error, std::string_view description);
// The page for a callback whose state does not match the sign-in's.
std::string_view security_error_page();
std::string_view success_page();

// "HTTP/1.1 {400 Bad Request | 200 OK}" with an HTML body and its length.
std::string html_bad_request_response(std::string_view page);
std::string html_ok_response(std::string_view page);

}  // namespace tidewell::auth
