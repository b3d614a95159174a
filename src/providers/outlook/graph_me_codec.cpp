// Reading Graph's answer about the signed-in user.
#include <nlohmann/json.hpp>

#include "providers/json_members.h"
#include "providers/outlook/graph_codec.h"

namespace tidewell::providers::outlook {

Result<std::optional<std::string>> parse_graph_me_address(std::string_view body) {
  TW_TRY_ASSIGN(nlohmann::json me, parse_answer(body));
  // "mail" is the mailbox's SMTP address; it is null for some accounts (a personal account, a
  // user without an Exchange licence), whose sign-in name is then their address.
  for (const char* name : {"mail", "userPrincipalName"}) {
    auto text = json_string_member(me, name);
    if (text && text->find('@') != std::string::npos) return text;
  }
  return std::optional<std::string>{};
}

}  // namespace tidewell::providers::outlook
