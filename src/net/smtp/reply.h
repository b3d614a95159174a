#pragma once
// SMTP replies: a three-digit code and one or more text lines ("250-first", "250 last").
#include <string>
#include <vector>

#include "error.h"
#include "net/mail_stream.h"

namespace tidewell::net::smtp {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after each line's code and separator, without CRLF

  bool positive() const { return code >= 200 && code < 300; }
  bool intermediate() const { return code >= 300 && code < 400; }
  // The lines joined with blanks.
  std::string text() const;
};

// Reads one whole reply, following continuation lines. Network errors: the stream's own, a line
// that is no reply line, continuation lines whose codes differ, or a reply of more than
// kMaxReplyLines lines.
[[nodiscard]] Result<Reply> read_reply(MailStream& stream);
inline constexpr std::size_t kMaxReplyLines = 1000;

// The text a refused command fails with: "permanent error (535): ..." for 5xx, "transient error
// (451): ..." for 4xx, "unexpected reply (334): ..." for anything else that was not wanted.
std::string reply_error_text(const Reply& reply);

}  // namespace tidewell::net::smtp
