#pragma once
// Mail addresses as the outgoing path checks them, and message ids in angle brackets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "records/content.h"

namespace tidewell {

struct Mailbox {
  std::optional<std::string> name;  // kept as given, even when empty
  std::string address;              // local part "@" domain, without angle brackets
  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// Why an address text is not an address: one of "Missing domain or user", "Unbalanced angle
// bracket", "Invalid email user", "Invalid email domain" or "Invalid input"; none when it is one.
// On success `address` receives the address itself (a single pair of enclosing angle brackets
// is taken off).
std::optional<std::string_view> check_address(std::string_view text, std::string* address = nullptr);

// Validation "Invalid email address '{email}': {reason}" when the e-mail text is no address.
[[nodiscard]] Result<Mailbox> parse_mailbox(const Recipient& recipient);

// Each id wrapped as "<id>" unless it already begins with "<"; nothing is trimmed.
std::vector<std::string> angle_bracket_ids(const std::vector<std::string>& ids);

}  // namespace tidewell
