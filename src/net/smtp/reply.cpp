/*
 * Collects the lines of one SMTP reply from a stream and words the error for a reply that was not
 * wanted. Each line is checked, stripped of its code and cleaned of control characters before it
 * is stored, so the joined text can go straight into a message. A reply that breaks the format
 * closes the stream, because the position of the next reply is then unknown.
 */
#include "net/smtp/reply.h"

#include <fmt/core.h>

namespace tidewell::net::smtp {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Server text ends up in error messages and logs; control characters are not passed on.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    // Each control byte becomes one blank, so the length stays the same; bytes from 0x80 up pass
    // unchanged.
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

std::string Reply::text() const {
  std::string out;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(line);
  }
  return out;
}

Result<Reply> read_reply(MailStream& stream) {
  Reply reply;
  while (true) {
    TW_TRY_ASSIGN(std::string line, stream.read_line());
    std::string_view view(line);
    if (view.ends_with('\n')) view.remove_suffix(1);
    if (view.ends_with('\r')) view.remove_suffix(1);
    bool well_formed = view.size() >= 3 && digit(view[0]) && digit(view[1]) && digit(view[2]) &&
                       (view.size() == 3 || view[3] == ' ' || view[3] == '-');
    if (!well_formed) {
      stream.close();
      return fail(ErrorKind::Network, fmt::format("the server sent an invalid reply: \"{}\"", printable(view.substr(0, 80))));
    }
    int code = (view[0] - '0') * 100 + (view[1] - '0') * 10 + (view[2] - '0');
    // The first line sets the code, so there is nothing to compare while lines is empty.
    if (!reply.lines.empty() && code != reply.code) {
      stream.close();
      return fail(ErrorKind::Network,
                  fmt::format("the server changed the reply code from {} to {} within one reply", reply.code, code));
    }
    reply.code = code;
    // A line of just "250", or "250 " with nothing after it, stores an empty text, so lines still
    // counts it.
    reply.lines.push_back(printable(view.size() > 4 ? view.substr(4) : std::string_view()));
    // Tested before the limit, so a reply whose last line is number kMaxReplyLines is accepted,
    // while a continuation mark there is refused.
    if (view.size() == 3 || view[3] == ' ') return reply;
    if (reply.lines.size() >= kMaxReplyLines) {
      stream.close();
      return fail(ErrorKind::Network, fmt::format("the server sent a reply of more than {} lines", kMaxReplyLines));
    }
  }
}

std::string reply_error_text(const Reply& reply) {
  std::string_view kind = reply.code >= 500 && reply.code < 600   ? "permanent error"
                          : reply.code >= 400 && reply.code < 500 ? "transient error"
                                                                  : "unexpected reply";
  std::string text = reply.text();
  if (text.empty()) return fmt::format("{} ({})", kind, reply.code);
  return fmt::format("{} ({}): {}", kind, reply.code, text);
}

}  // namespace tidewell::net::smtp
