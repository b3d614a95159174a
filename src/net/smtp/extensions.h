#pragma once
// What a server's EHLO answer offers, as far as sending needs it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/smtp/reply.h"

namespace tidewell::net::smtp {

enum class AuthMechanism { Plain, Login };

struct Extensions {
  bool starttls = false;
  bool eight_bit_mime = false;
  bool smtputf8 = false;
  std::vector<std::string> auth;  // mechanism names, upper case, as listed

  bool offers_auth(std::string_view mechanism) const;
};

// Reads the keyword lines after the greeting line of a positive EHLO reply. Keywords compare
// without regard to ASCII case; both "AUTH PLAIN" and the old "AUTH=PLAIN" form list mechanisms.
Extensions parse_extensions(const Reply& ehlo);

// PLAIN when offered, else LOGIN when offered, else none.
std::optional<AuthMechanism> choose_mechanism(const Extensions& extensions);
std::string_view mechanism_name(AuthMechanism mechanism);

}  // namespace tidewell::net::smtp
