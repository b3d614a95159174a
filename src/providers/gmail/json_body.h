#pragma once
// The one text of a Gmail answer that is not JSON, shared by every codec.
#include <string>
#include <string_view>

#include "error.h"

namespace tidewell::gmail {

inline MailError not_json_error(std::string_view what) {
  return make_error(ErrorKind::Network, "error decoding response body: " + std::string(what));
}

}  // namespace tidewell::gmail
