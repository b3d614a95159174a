#pragma once
// Small builders of test input shared by the outgoing-message tests.
#include <string>
#include <string_view>

#include "compose/outgoing.h"
#include "records/content.h"
#include "util/base64.h"

namespace tidewell::testing {

// An attachment as the send path hands it over: the bytes in standard base64, their true size.
inline Attachment file(std::string name, std::string type, std::string_view bytes) {
  Attachment a;
  a.filename = std::move(name);
  a.content_type = std::move(type);
  a.size_bytes = bytes.size();
  a.data_base64 = base64_encode(bytes);
  return a;
}

// A message that builds: a bare sender, one recipient, a subject and a short plain text.
inline OutgoingMessage basic_message() {
  OutgoingMessage m;
  m.account_id = "acc_imapsmtp_1";
  m.from = Recipient{std::nullopt, "me@example.org"};
  m.to = {Recipient{std::nullopt, "you@example.org"}};
  m.subject = "Hello";
  m.body_text = "Hi there";
  return m;
}

}  // namespace tidewell::testing
