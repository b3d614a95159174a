/*
 * Speaks the client side of IMAP over one MailStream: it writes a tagged command, reads answers
 * until the one with that tag arrives, and turns the untagged answers between into typed results.
 * Public methods build a Command and hand it to Impl::run with an optional data handler; run
 * writes, await reads through read_response and read_raw, and observe keeps the capability list
 * and message count current before the handler sees an answer. One command is in flight at a time.
 * Errors that leave the position in the stream uncertain close it, while a plain refusal by the
 * server leaves the connection usable.
 */
#include "net/imap/client.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

#include "util/log.h"
#include "util/ascii.h"

namespace tidewell::net::imap {
namespace {

constexpr std::string_view kLogTarget = "tidewell_core::net::imap";
// Skipped literals are drained in pieces of this size.
constexpr std::size_t kDrainChunk = 1024 * 1024;

// The size announced by a "{n}" or "{n+}" at the end of a line (CRLF already removed), if any.
std::optional<std::size_t> literal_marker(std::string_view line) {
  if (!line.ends_with('}')) return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // For "{12+}" this cuts out "12+", and the next line leaves "12".
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.ends_with('+')) digits.remove_suffix(1);
  std::size_t size = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // The whole text between the braces must be digits and fit a size_t. A line that merely ends in
  // something like "{abc}" or "{}" therefore counts as ordinary text, and no literal is read after
  // it.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return size;
}

// What one command keeps of its answer, against the client's limits.
class AnswerBudget {
 public:
  explicit AnswerBudget(const ClientOptions& options) : options_(options) {}

  // Counts `entries` more entries taking `bytes` bytes; the error once the answer is past a limit.
  std::optional<MailError> take(std::size_t entries, std::size_t bytes) {
    // Both totals grow before the check, so an answer exactly at a limit passes and the entry that
    // crosses it is refused. Callers ask before they store the entry.
    entries_ += entries;
    bytes_ += bytes;
    if (entries_ > options_.max_answer_entries) {
      return make_error(ErrorKind::Network,
                        fmt::format("the IMAP server's answer holds more than {} entries", options_.max_answer_entries));
    }
    if (bytes_ > options_.max_answer_bytes) {
      return make_error(ErrorKind::Network,
                        fmt::format("the IMAP server's answer holds more than {} bytes", options_.max_answer_bytes));
    }
    return std::nullopt;
  }

 private:
  // Held by reference, so the options must outlive the budget. The methods here keep their budget
  // as a local and pass the options inside Impl, which outlasts the call.
  const ClientOptions& options_;
  std::size_t entries_ = 0;
  std::size_t bytes_ = 0;
};

// A mod-sequence: a decimal number of at most 63 bits.
std::optional<std::uint64_t> parse_modseq(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // ~0ull >> 1 is 2^63 - 1, the largest value accepted. Empty text, trailing characters and a
  // number too large for 64 bits give none as well.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > (~0ull >> 1)) return std::nullopt;
  return value;
}

}  // namespace

// The connection's state, kept on the heap behind Client, so references to it stay good when the
// Client itself is moved.
struct Client::Impl {
  MailStream stream;
  ClientOptions options;
  // Raised before use, so the first command is tagged A1 and no tag repeats on a connection.
  std::uint64_t next_tag = 0;
  // None means the server has not told its capabilities since they were last forgotten, which is
  // different from a list that lacks a name. has() answers false in both cases;
  // knows_capabilities() tells them apart.
  std::optional<std::vector<std::string>> capabilities;
  // Messages in the selected mailbox, as SELECT, EXISTS and EXPUNGE answers tell; none before a
  // SELECT succeeds.
  std::optional<std::uint32_t> exists;
  // Set by a command's data handler when the answer must not be read any further.
  std::optional<MailError> cut_off;

  Impl(MailStream s, ClientOptions o) : stream(std::move(s)), options(std::move(o)) {}

  // For failures after which the next bytes can no longer be matched to a command, or the session
  // must not go on. A server's refusal goes through fail() instead and keeps the stream open.
  std::unexpected<MailError> broken(MailError error) {
    stream.close();
    return std::unexpected(std::move(error));
  }

  // One whole response: its lines and the literals they announce. However many literals the
  // server announces, one response holds at most max_literal bytes of them (a literal that would
  // pass that is read and thrown away, as an oversized one is) and at most the stream's max_line
  // bytes of lines: no answer can grow without end in memory.
  Result<RawResponse> read_raw() {
    RawResponse raw;
    std::size_t held = 0;  // literal bytes of this response kept so far
    while (true) {
      TW_TRY_ASSIGN(std::string line, stream.read_line());
      std::string_view body = line;
      if (body.ends_with("\r\n")) {
        body.remove_suffix(2);
      } else {
        // Relies on read_line handing back the line together with its ending, since a byte must be
        // there to remove.
        body.remove_suffix(1);  // a bare LF: accepted, normalised below
      }
      raw.text.append(body);
      raw.text.append("\r\n");
      // Counts all lines of the response together, each with its CRLF, so many short lines joined
      // by literals meet the same limit as one long line.
      if (raw.text.size() > options.stream.max_line) {
        return broken(make_error(ErrorKind::Network,
                                 fmt::format("the IMAP server sent an answer longer than {} bytes outside its literals",
                                             options.stream.max_line)));
      }
      // The first line says what kind of response this is; a status line's text never goes on.
      if (raw.literals.empty() && !may_hold_literals(raw.text)) return raw;
      auto size = literal_marker(body);
      if (!size) return raw;
      // The announced size is kept even when the bytes are not, so the parser can tell a skipped
      // literal from an empty one.
      Literal literal{*size, std::nullopt};
      // held never passes max_literal, so the subtraction cannot wrap, whereas adding a huge
      // announced size to held could. With a limit of 100 and 60 held, a literal of 50 is skipped,
      // but a later one of 30 is still kept.
      if (*size <= options.max_literal - held) {
        TW_TRY_ASSIGN(literal.bytes, stream.read_exact(*size));
        held += *size;
      } else {
        log::debug(kLogTarget, "skipping a literal of {} bytes", *size);
        // The bytes must be read even though nobody wants them, or the next read_line would take
        // literal content for protocol text. A literal of 2.5 MiB goes in pieces of 1, 1 and 0.5
        // MiB, so memory use stays at one piece.
        for (std::size_t left = *size; left > 0;) {
          std::size_t piece = std::min(left, kDrainChunk);
          TW_TRY(stream.read_exact(piece));
          left -= piece;
        }
      }
      // Skipped literals are stored too, so the list matches the markers in raw.text one for one
      // and in order.
      raw.literals.push_back(std::move(literal));
    }
  }

  Result<Response> read_response() {
    TW_TRY_ASSIGN(RawResponse raw, read_raw());
    auto response = parse_response(std::move(raw));
    // An answer that does not parse closes the connection, because what the server meant by it,
    // and by what follows, is unknown.
    if (!response) return broken(response.error());
    return response;
  }

  // What the client itself takes from any untagged answer.
  void observe(const Response& response) {
    if (response.kind == Response::Kind::Data && response.number) {
      if (response.name == "EXISTS") {
        // EXISTS gives the new total, not a difference, so it replaces the count; EXPUNGE removes
        // one message and lowers it by one. The check for zero keeps a surplus EXPUNGE from
        // wrapping the unsigned count.
        exists = *response.number;
      } else if (response.name == "EXPUNGE" && exists && *exists > 0) {
        --*exists;
      }
    } else if (response.kind == Response::Kind::Data && response.name == "CAPABILITY") {
      std::vector<std::string> words;
      for (const Token& token : response.items) {
        if (token.is_atom()) words.push_back(token.text);
      }
      capabilities = std::move(words);
    } else if (response.kind != Response::Kind::Data) {
      // Status lines may carry the list in their response code, as in "* OK [CAPABILITY IMAP4rev1
      // IDLE] ready".
      note_code(response.code);
    }
  }

  void note_code(std::string_view code) {
    auto words = capabilities_from_code(code);
    // An empty result means the code was about something else, so the known list stays.
    if (!words.empty()) capabilities = std::move(words);
  }

  bool has(std::string_view name) const {
    if (!capabilities) return false;
    return std::any_of(capabilities->begin(), capabilities->end(),
                       [&](const std::string& word) { return iequals_ascii(word, name); });
  }

  // Reads until the tagged answer of `tag`; `stop_at_continuation` ends early at a "+". A BYE
  // means the server is about to close the connection: unless it answers our LOGOUT, the command
  // fails at once with the server's words rather than with the closed connection that follows.
  Result<std::optional<Response>> await(const std::string& tag, const DataHandler& on_data, bool stop_at_continuation,
                                        bool leaving) {
    while (true) {
      TW_TRY_ASSIGN(Response response, read_response());
      switch (response.kind) {
        case Response::Kind::Continuation:
          // An empty optional tells run() that the server is ready for the literal; a filled one
          // holds the tagged answer.
          if (stop_at_continuation) return std::nullopt;
          return broken(make_error(ErrorKind::Network, "unexpected continuation request from the IMAP server"));
        case Response::Kind::Tagged:
          // With one command in flight, a different tag means the two sides have lost step.
          if (response.tag != tag) {
            return broken(make_error(ErrorKind::Network,
                                     fmt::format("IMAP server answered tag {} while {} was waiting", response.tag, tag)));
          }
          return response;
        case Response::Kind::UntaggedStatus:
          if (response.status == Status::Bye && !leaving) {
            return broken(make_error(ErrorKind::Network,
                                     fmt::format("the IMAP server ended the session: {}", response.status_text())));
          }
          // Status lines go to observe and the handler like data does, since codes such as
          // UIDVALIDITY and COPYUID arrive in them. The BYE that answers LOGOUT also passes here,
          // and reading goes on to the tagged answer.
          [[fallthrough]];
        case Response::Kind::Data:
          // Must come before the handler, which is given the response by move. It also means a
          // handler finds the message count already updated by the answer it is looking at.
          observe(response);
          if (on_data) on_data(std::move(response));
          // Checked after each answer, so a handler stops the command by setting cut_off. The rest
          // of the answer stays unread, hence the close; the reset keeps the error from ending a
          // later command.
          if (cut_off) {
            MailError error = std::move(*cut_off);
            cut_off.reset();
            return broken(std::move(error));
          }
          break;
      }
    }
  }

  Result<Response> run(const Command& command, const DataHandler& on_data) {
    // Done before a tag is used or a byte is written, so a command that cannot be put into pieces
    // fails with the connection untouched.
    TW_TRY_ASSIGN(auto pieces, command.pieces());
    const bool leaving = command.verb() == "LOGOUT";
    const std::string tag = fmt::format("A{}", ++next_tag);
    std::string out = tag + " ";
    for (const Command::Piece& piece : pieces) {
      out += piece.text;
      // A piece without a literal is the end of the command.
      if (!piece.literal) break;
      const std::string& literal = *piece.literal;
      // LITERAL+ lets a literal of any size follow without waiting, LITERAL- only one of up to
      // 4096 bytes. With LITERAL- alone, 4096 bytes go at once and 4097 wait for the server's "+".
      const bool non_sync = has("LITERAL+") || (has("LITERAL-") && literal.size() <= 4096);
      // The doubled braces are fmt's escapes: a literal of 5 bytes gives "{5+}" or "{5}" before
      // the CRLF.
      out += fmt::format("{{{}{}}}\r\n", literal.size(), non_sync ? "+" : "");
      if (!non_sync) {
        // A synchronising literal needs everything up to its marker sent now, or the server would
        // never answer "+". Otherwise the text keeps gathering in out and goes with the next
        // write.
        TW_TRY(stream.write(out));
        out.clear();
        TW_TRY_ASSIGN(auto refused, await(tag, on_data, true, leaving));
        if (refused) {
          // The server turned the command down at the marker, so no literal bytes are due and the
          // connection is still in step. An OK at this point makes no sense, and the next line
          // closes the stream.
          if (refused->status != Status::Ok) return fail(ErrorKind::Network, refused->status_text());
          return broken(make_error(ErrorKind::Network, "IMAP server completed a command before its literal was sent"));
        }
      }
      out += literal;
    }
    out += "\r\n";
    TW_TRY(stream.write(out));
    TW_TRY_ASSIGN(auto done, await(tag, on_data, false, leaving));
    // Always filled: await returns an empty optional only when told to stop at a continuation.
    Response response = std::move(*done);
    // NO and BAD end the command but not the session, so the caller may send another command after
    // this error.
    if (response.status != Status::Ok) return fail(ErrorKind::Network, response.status_text());
    // await does not pass the tagged answer to observe, so a capability list in it, common after
    // LOGIN, is picked up here.
    note_code(response.code);
    return response;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
// Defined here, where Impl is a complete type, as unique_ptr needs to delete it. A moved-from
// Client has no Impl, so only assignment and destruction remain valid for it.
Client::~Client() = default;

Result<Client> Client::connect(std::string_view host, std::uint16_t port, Security security, ClientOptions options) {
  TW_TRY_ASSIGN(MailStream stream,
                MailStream::connect(host, port, security == Security::ImplicitTls, options.stream));
  // The options are moved only now, after connect above has used options.stream.
  Client client(std::make_unique<Impl>(std::move(stream), std::move(options)));
  Impl& s = *client.impl_;

  // The greeting comes unasked and without a tag, so it is read directly and not through run(). It
  // must be consumed before the first command, or await would take it for part of that command's
  // answer.
  TW_TRY_ASSIGN(Response greeting, s.read_response());
  if (greeting.kind != Response::Kind::UntaggedStatus ||
      (greeting.status != Status::Ok && greeting.status != Status::Preauth && greeting.status != Status::Bye)) {
    return s.broken(make_error(ErrorKind::Network, "the server did not greet as an IMAP server"));
  }
  if (greeting.status == Status::Bye) {
    return s.broken(make_error(ErrorKind::Network, fmt::format("the server refused the session: {}", greeting.text)));
  }
  if (security == Security::StartTls && greeting.status == Status::Preauth) {
    // Already authenticated in the clear: there is no way left to upgrade before the session.
    return s.broken(make_error(ErrorKind::Network, "the server opened a session before STARTTLS (PREAUTH)"));
  }
  s.note_code(greeting.code);

  if (security == Security::StartTls) {
    // A greeting that already listed the capabilities saves this round trip.
    if (!s.capabilities) TW_TRY(client.capability());
    if (!s.has("STARTTLS")) return s.broken(make_error(ErrorKind::Network, "the server does not offer STARTTLS"));
    auto agreed = s.run(Command("STARTTLS"), {});
    // A refusal closes the connection, so a caller who asked for StartTls never gets a client that
    // carries on in the clear.
    if (!agreed) return s.broken(make_error(ErrorKind::Network, "STARTTLS refused: " + agreed.error().message));
    // Only after the tagged OK may the TLS handshake begin, as the server reads plain text until
    // then.
    TW_TRY(s.stream.start_tls());
    s.capabilities.reset();  // what was said in the clear no longer counts
  }
  return client;
}

Result<Response> Client::run(const Command& command, const DataHandler& on_data) { return impl_->run(command, on_data); }

Result<std::vector<std::string>> Client::capability() {
  // Forgotten first, so that a list still present after the command is known to come from this
  // answer, by way of observe or note_code.
  impl_->capabilities.reset();
  TW_TRY(impl_->run(Command("CAPABILITY"), {}));
  if (!impl_->capabilities) return fail(ErrorKind::Network, "the server sent no capability list");
  return *impl_->capabilities;
}

bool Client::has_capability(std::string_view name) const { return impl_->has(name); }

bool Client::knows_capabilities() const { return impl_->capabilities.has_value(); }

Result<void> Client::login(std::string_view user, std::string_view password) {
  // Servers often offer different capabilities after sign-in. Unless the login's answers bring a
  // new list, it stays unknown, also after a failed login. With the list gone, has() finds no
  // LITERAL+, so the first literal of LOGIN waits for the server's "+".
  impl_->capabilities.reset();
  TW_TRY(impl_->run(Command("LOGIN").string(user).string(password), {}));
  return {};
}

Result<std::vector<ListEntry>> Client::list(std::string_view reference, std::string_view pattern) {
  std::vector<ListEntry> out;
  // A malformed entry is remembered while the rest of the answer is read and ignored, which leaves
  // the connection usable. Passing the budget sets cut_off instead, which stops reading and closes
  // it.
  std::optional<MailError> bad;
  AnswerBudget budget(impl_->options);
  auto on_data = [&](Response&& response) {
    if (response.kind != Response::Kind::Data || response.name != "LIST" || bad) return;
    auto& items = response.items;
    // The name is an astring: a bare NIL there is the mailbox "NIL", not a missing name.
    const bool named = items.size() == 3 && (items[2].is_text() || items[2].kind == Token::Kind::Nil);
    // A name whose literal was skipped has no bytes to report, so it is refused here instead of
    // being listed under a wrong name.
    if (!named || !items[0].is_list() || items[2].skipped_size) {
      bad = make_error(ErrorKind::Network, "malformed LIST answer from the IMAP server");
      return;
    }
    ListEntry entry;
    for (Token& attribute : items[0].items) {
      if (attribute.is_atom()) entry.attributes.push_back(std::move(attribute.text));
    }
    // A delimiter that is NIL or not exactly one byte leaves the entry without one, as for a flat
    // mailbox hierarchy.
    if (items[1].is_text() && items[1].text.size() == 1) entry.delimiter = items[1].text[0];
    entry.name = std::move(items[2].text);
    // Counts the structures as well as their text, so a flood of entries with tiny names still
    // uses up the byte limit.
    std::size_t bytes = sizeof entry + entry.name.size();
    for (const auto& attribute : entry.attributes) bytes += sizeof attribute + attribute.size();
    // The assignment is the test: take() gives an error only past a limit, and await finds it in
    // cut_off once this handler returns.
    if ((impl_->cut_off = budget.take(1, bytes))) return;
    out.push_back(std::move(entry));
  };
  TW_TRY(impl_->run(Command("LIST").string(reference).string(pattern), on_data));
  if (bad) return std::unexpected(*bad);
  return out;
}

Result<SelectInfo> Client::select(std::string_view mailbox, bool condstore) {
  return open_mailbox("SELECT", mailbox, condstore);
}

Result<SelectInfo> Client::examine(std::string_view mailbox, bool condstore) {
  return open_mailbox("EXAMINE", mailbox, condstore);
}

Result<SelectInfo> Client::open_mailbox(std::string_view verb, std::string_view mailbox, bool condstore) {
  SelectInfo info;
  impl_->exists.reset();  // even a failed SELECT closes the mailbox selected before
  auto on_data = [&](Response&& response) {
    if (response.kind == Response::Kind::Data && response.name == "EXISTS" && response.number) {
      info.exists = *response.number;
    } else if (response.kind == Response::Kind::UntaggedStatus) {
      const std::string_view code = response.code;
      // The offsets skip the word and its blank: 12 for "UIDVALIDITY ", 8 for "UIDNEXT " and 14
      // for "HIGHESTMODSEQ ". The code "UIDVALIDITY 42" thus yields 42.
      if (code.starts_with("UIDVALIDITY ")) info.uidvalidity = parse_number(code.substr(12));
      if (code.starts_with("UIDNEXT ")) info.uidnext = parse_number(code.substr(8));
      if (code.starts_with("HIGHESTMODSEQ ")) info.highest_modseq = parse_modseq(code.substr(14));
    }
  };
  Command command = Command(std::string(verb)).string(mailbox);
  if (condstore) command.atom("(CONDSTORE)");
  TW_TRY_ASSIGN(Response done, impl_->run(command, on_data));
  // The access mode stands in the code of the tagged answer, so it is known only after run()
  // returns. SELECT may also open a mailbox read-only.
  info.read_only = iequals_ascii(done.code, "READ-ONLY");
  // observe has set the count if an EXISTS came. If none did, the value info holds is taken, so
  // that a successful open leaves a count for count() to use.
  if (!impl_->exists) impl_->exists = info.exists;
  return info;
}

Result<MailboxStatus> Client::status(std::string_view mailbox, std::string_view items) {
  std::optional<MailboxStatus> out;
  std::optional<MailError> bad;
  const bool inbox = iequals_ascii(mailbox, "INBOX");
  auto on_data = [&](Response&& response) {
    if (response.kind != Response::Kind::Data || response.name != "STATUS" || bad) return;
    const auto& parts = response.items;
    // The even number of items makes pairs[i + 1] valid in the loop below.
    if (parts.size() != 2 || !parts[0].is_text() || !parts[1].is_list() || parts[1].items.size() % 2 != 0) {
      bad = make_error(ErrorKind::Network, "malformed STATUS answer from the IMAP server");
      return;
    }
    // A server may tell of other mailboxes unasked.
    if (parts[0].text != mailbox && !(inbox && iequals_ascii(parts[0].text, "INBOX"))) return;
    MailboxStatus status;
    const auto& pairs = parts[1].items;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      const std::string& name = pairs[i].text;
      const std::string& value = pairs[i + 1].text;
      if (iequals_ascii(name, "MESSAGES")) {
        status.messages = parse_number(value);
      } else if (iequals_ascii(name, "UIDNEXT")) {
        status.uidnext = parse_number(value);
      } else if (iequals_ascii(name, "UIDVALIDITY")) {
        status.uidvalidity = parse_number(value);
      } else if (iequals_ascii(name, "UNSEEN")) {
        status.unseen = parse_number(value);
      } else if (iequals_ascii(name, "HIGHESTMODSEQ")) {
        status.highest_modseq = parse_modseq(value);
      }
    }
    // If the server answers for this mailbox more than once, the last answer counts.
    out = status;
  };
  TW_TRY(impl_->run(Command("STATUS").string(mailbox).atom(items), on_data));
  if (bad) return std::unexpected(*bad);
  // An OK without a matching STATUS line is a failure, so the caller never mistakes missing
  // figures for an empty mailbox.
  if (!out) return fail(ErrorKind::Network, "the IMAP server sent no STATUS answer for the mailbox");
  return *out;
}

Result<std::vector<Namespace>> Client::personal_namespaces() {
  std::vector<Namespace> out;
  std::optional<MailError> bad;
  auto on_data = [&](Response&& response) {
    if (response.kind != Response::Kind::Data || response.name != "NAMESPACE") return;
    // Three groups (personal, other users', shared), each NIL or a list of (prefix delimiter ...).
    const auto& items = response.items;
    if (items.size() != 3 || !(items[0].is_list() || items[0].kind == Token::Kind::Nil)) {
      bad = make_error(ErrorKind::Network, "malformed NAMESPACE answer from the IMAP server");
      return;
    }
    // A repeated NAMESPACE answer replaces the earlier one, so prefixes are not listed twice.
    out.clear();
    for (const Token& space : items[0].items) {
      if (!space.is_list() || space.items.size() < 2 || !space.items[0].is_string()) {
        bad = make_error(ErrorKind::Network, "malformed NAMESPACE answer from the IMAP server");
        return;
      }
      Namespace entry{space.items[0].text, std::nullopt};
      const Token& delimiter = space.items[1];
      if (delimiter.is_string() && delimiter.text.size() == 1) entry.delimiter = delimiter.text[0];
      out.push_back(std::move(entry));
    }
  };
  TW_TRY(impl_->run(Command("NAMESPACE"), on_data));
  if (bad) return std::unexpected(*bad);
  return out;
}

namespace {

// Keeps the numbers of SEARCH answers in `out`; an answer past the budget sets `cut_off`.
Client::DataHandler collect_search(std::vector<std::uint32_t>& out, AnswerBudget& budget,
                                   std::optional<MailError>& cut_off) {
  // The handler holds references only, so all three objects must live until run() returns; the
  // callers keep them as locals or in Impl.
  return [&out, &budget, &cut_off](Response&& response) {
    if (response.kind != Response::Kind::Data || response.name != "SEARCH" || cut_off) return;
    for (const Token& token : response.items) {
      auto n = token.is_atom() ? parse_number(token.text) : std::nullopt;
      // Items that are not numbers are passed over, such as the "(MODSEQ ...)" list that a
      // CONDSTORE server adds at the end.
      if (!n) continue;
      if ((cut_off = budget.take(1, sizeof *n))) return;
      out.push_back(*n);
    }
  };
}

}  // namespace

Result<std::vector<std::uint32_t>> Client::search(std::string_view criteria, bool by_uid) {
  std::vector<std::uint32_t> out;
  AnswerBudget budget(impl_->options);
  // The criteria go in through atom() as ready IMAP search syntax; uid_search_header is the one to
  // use for a value that needs string().
  TW_TRY(impl_->run(Command(by_uid ? "UID SEARCH" : "SEARCH").atom(criteria),
                    collect_search(out, budget, impl_->cut_off)));
  return out;
}

Result<std::vector<std::uint32_t>> Client::uid_search_header(std::string_view field, std::string_view value) {
  std::vector<std::uint32_t> out;
  AnswerBudget budget(impl_->options);
  TW_TRY(impl_->run(Command("UID SEARCH HEADER").string(field).string(value),
                    collect_search(out, budget, impl_->cut_off)));
  return out;
}

Result<std::vector<std::uint32_t>> Client::uid_search_live_with_header(std::string_view field,
                                                                      std::span<const std::string> values) {
  std::vector<std::uint32_t> out;
  // Without values the command would be a bare UNDELETED and match every message not marked
  // deleted, so nothing is sent.
  if (values.empty()) return out;
  Command command("UID SEARCH UNDELETED");
  // Prefix form: OR a OR b c.
  for (std::size_t i = 0; i < values.size(); ++i) {
    // OR takes exactly two keys, so every value but the last gets one in front. Values a, b and c
    // give OR HEADER f a OR HEADER f b HEADER f c, which UNDELETED then narrows.
    if (i + 1 < values.size()) command.atom("OR");
    command.atom("HEADER").string(field).string(values[i]);
  }
  AnswerBudget budget(impl_->options);
  TW_TRY(impl_->run(command, collect_search(out, budget, impl_->cut_off)));
  return out;
}

Result<std::uint32_t> Client::count(std::string_view criteria) {
  // ESEARCH returns just the number. Without it the server lists every match, so the count is made
  // in windows that keep each answer short.
  if (!impl_->has("ESEARCH")) return count_by_windows(criteria);
  std::uint32_t total = 0;
  auto on_data = [&](Response&& response) {
    if (response.kind != Response::Kind::Data || response.name != "ESEARCH") return;
    // COUNT is looked for at any position, since other items such as the TAG list come before it.
    // The bound i + 1 leaves room for the value; with no COUNT the total stays 0.
    for (std::size_t i = 0; i + 1 < response.items.size(); ++i) {
      if (response.items[i].is_atom() && iequals_ascii(response.items[i].text, "COUNT")) {
        total = parse_number(response.items[i + 1].text).value_or(0);
      }
    }
  };
  TW_TRY(impl_->run(Command("SEARCH RETURN (COUNT)").atom(criteria), on_data));
  // No more matches than messages.
  if (impl_->exists) total = std::min(total, *impl_->exists);
  return total;
}

Result<std::uint32_t> Client::count_by_windows(std::string_view criteria) {
  std::uint32_t total = 0;
  // Without a known message count there is no range to split, so one plain search is counted,
  // within the limits search() keeps.
  if (!impl_->exists) {
    TW_TRY_ASSIGN(std::vector<std::uint32_t> found, search(criteria, false));
    return static_cast<std::uint32_t>(found.size());
  }
  // A message number takes at most 11 bytes of the answer line ("4294967295" and a blank).
  constexpr std::size_t kLineOverhead = 64;
  // With max_line 8192, (8192 - 64) / 11 gives 738 numbers a line. The comparison guards the
  // unsigned subtraction, and a very small max_line still leaves a window of 1.
  const std::size_t fit = impl_->options.stream.max_line > kLineOverhead
                              ? (impl_->options.stream.max_line - kLineOverhead) / 11
                              : 1;
  // At least 1, because the clamp below needs its upper bound no smaller than its lower one.
  const std::size_t most = std::clamp<std::size_t>(impl_->options.max_answer_entries, 1, UINT32_MAX);
  const std::uint32_t window = static_cast<std::uint32_t>(std::clamp<std::size_t>(fit, 1, most));
  // The messages counted are those the mailbox held when the count began, less those expunged
  // meanwhile (EXPUNGE answers): messages that arrive meanwhile (EXISTS answers) are counted next
  // time, so that a server announcing ever more messages cannot keep the count going. Each window
  // ends within what the server counts right now, so every position asked for is valid.
  std::uint32_t counted_positions = *impl_->exists;
  std::vector<bool> seen;
  // The live count is read afresh each round, since the answers to the previous window may have
  // changed it. An empty mailbox sends nothing and gives 0.
  for (std::uint32_t first = 1; first <= std::min(counted_positions, impl_->exists.value_or(0));) {
    const std::uint32_t end = std::min(counted_positions, *impl_->exists);
    // Written with window - 1 and end - first so that the sum cannot pass end or overflow. With
    // 1000 messages and a window of 738, the rounds are 1:738 and 739:1000.
    const std::uint32_t last = first + std::min(window - 1, end - first);
    const std::size_t size = std::size_t{last} - first + 1;
    seen.assign(size, false);
    std::size_t answered = 0;
    auto on_data = [&](Response&& response) {
      // observe has lowered the live count already. This second count only ever falls, while the
      // live one may rise again with arrivals, and the loop takes the smaller.
      if (response.kind == Response::Kind::Data && response.name == "EXPUNGE" && counted_positions > 0) {
        --counted_positions;
        return;
      }
      if (response.kind != Response::Kind::Data || response.name != "SEARCH" || impl_->cut_off) return;
      for (const Token& token : response.items) {
        auto n = token.is_atom() ? parse_number(token.text) : std::nullopt;
        if (!n) continue;
        // No answer for a window names more messages than the window holds.
        if (++answered > size) {
          impl_->cut_off =
              make_error(ErrorKind::Network, fmt::format("the IMAP server's answer holds more than {} entries", size));
          return;
        }
        // Each position adds to the total once, however often the server names it, and a number
        // outside the window is ignored.
        if (*n < first || *n > last || seen[*n - first]) continue;
        seen[*n - first] = true;
        ++total;
      }
    };
    TW_TRY(impl_->run(Command("SEARCH").atom(fmt::format("{}:{}", first, last)).atom(criteria), on_data));
    // last + 1 would wrap to 0 here and start the count over.
    if (last == UINT32_MAX) break;
    first = last + 1;
  }
  return total;
}

Result<void> Client::fetch(std::string_view set, std::string_view items, bool by_uid, const FetchHandler& on_item) {
  std::optional<MailError> bad;
  auto on_data = [&](Response&& response) {
    if (bad) return;
    // Three outcomes: an error for a malformed FETCH, an empty optional for any other answer,
    // which is ignored, and an item.
    auto item = fetch_item_from(std::move(response));
    if (!item) {
      bad = item.error();
    } else if (*item) {
      // Items are handed over as they arrive, so on_item may have run several times before fetch()
      // returns an error. A server may also send FETCH answers unasked, so the handler should not
      // expect each item to hold everything requested.
      on_item(std::move(**item));
    }
  };
  TW_TRY(impl_->run(Command(by_uid ? "UID FETCH" : "FETCH").atom(set).atom(items), on_data));
  if (bad) return std::unexpected(*bad);
  return {};
}

Result<void> Client::create(std::string_view mailbox) {
  TW_TRY(impl_->run(Command("CREATE").string(mailbox), {}));
  return {};
}

namespace {

// How many UIDs a command's set names: no COPYUID answer to it can name more.
std::size_t uids_in_set(std::string_view uid_set) {
  // The two commas in "4,7,9" make 3.
  return static_cast<std::size_t>(std::ranges::count(uid_set, ',')) + 1;
}

}  // namespace

Result<std::optional<CopyUid>> Client::uid_move(std::string_view uid_set, std::string_view mailbox) {
  const std::size_t most = uids_in_set(uid_set);
  std::optional<CopyUid> copied;
  auto on_data = [&](Response&& response) {
    // Only the first OK with a readable COPYUID is kept; MOVE usually sends it untagged, ahead of
    // the EXPUNGE answers.
    if (response.kind != Response::Kind::UntaggedStatus || response.status != Status::Ok || copied) return;
    copied = copyuid_from_code(response.code, most);
  };
  TW_TRY_ASSIGN(Response done, impl_->run(Command("UID MOVE").atom(uid_set).string(mailbox), on_data));
  // Some servers name the copies in the tagged answer instead.
  if (!copied) copied = copyuid_from_code(done.code, most);
  // None means that the messages were moved but the server did not name their new UIDs, so it is
  // not a failure.
  return copied;
}

Result<std::optional<CopyUid>> Client::uid_copy(std::string_view uid_set, std::string_view mailbox) {
  TW_TRY_ASSIGN(Response done, impl_->run(Command("UID COPY").atom(uid_set).string(mailbox), {}));
  return copyuid_from_code(done.code, uids_in_set(uid_set));
}

Result<void> Client::uid_store(std::string_view uid_set, std::string_view item) {
  // FETCH answers with the new flags are not handed to the caller, as no handler is given.
  TW_TRY(impl_->run(Command("UID STORE").atom(uid_set).atom(item), {}));
  return {};
}

Result<void> Client::uid_expunge(std::string_view uid_set) {
  TW_TRY(impl_->run(Command("UID EXPUNGE").atom(uid_set), {}));
  return {};
}

Result<void> Client::expunge() {
  // Each EXPUNGE answer lowers the stored message count through observe.
  TW_TRY(impl_->run(Command("EXPUNGE"), {}));
  return {};
}

Result<void> Client::logout() {
  auto done = impl_->run(Command("LOGOUT"), {});
  // Closed whether or not the server answered properly, so the client is finished after logout()
  // even when it returns an error.
  impl_->stream.close();
  if (!done) return std::unexpected(done.error());
  return {};
}

void Client::close() { impl_->stream.close(); }

bool Client::encrypted() const { return impl_->stream.encrypted(); }

Result<std::optional<FetchItem>> fetch_item_from(Response&& response) {
  // An answer of another kind is no error, which lets fetch() pass every untagged answer through
  // here.
  if (response.kind != Response::Kind::Data || response.name != "FETCH") return std::nullopt;
  auto malformed = [] { return fail(ErrorKind::Network, "malformed FETCH answer from the IMAP server"); };
  if (!response.number || response.items.size() != 1 || !response.items[0].is_list()) return malformed();
  FetchItem item;
  item.sequence = *response.number;
  auto& pairs = response.items[0].items;
  if (pairs.size() % 2 != 0) return malformed();
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    if (!pairs[i].is_atom()) return malformed();
    std::string name = pairs[i].text;
    // Item names are matched without regard to ASCII case. The upper-case form is also what a
    // body's name is stored as, so "body[text]" is reported as "BODY[TEXT]".
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Items with no branch below, such as MODSEQ, are skipped together with their value.
    Token& value = pairs[i + 1];
    if (name == "UID") {
      item.uid = value.is_atom() ? parse_number(value.text) : std::nullopt;
      if (!item.uid) return malformed();
    } else if (name == "FLAGS") {
      if (!value.is_list()) return malformed();
      std::vector<std::string> flags;
      for (Token& flag : value.items) flags.push_back(std::move(flag.text));
      item.flags = std::move(flags);
    } else if (name == "INTERNALDATE") {
      // A date that is not a string leaves the field unset and the rest of the item still counts,
      // unlike a bad UID or size.
      if (value.is_string()) item.internal_date = std::move(value.text);
    } else if (name == "RFC822.SIZE") {
      item.size = value.is_atom() ? parse_number(value.text) : std::nullopt;
      if (!item.size) return malformed();
    } else if (name.starts_with("BODY[") || name == "RFC822" || name.starts_with("BINARY[")) {
      // A body too large to keep has skipped_size and no data; a NIL body has neither. The caller
      // can thus tell "too large" from "not there".
      FetchBody body{std::move(name), std::nullopt, value.skipped_size};
      if (value.is_string() && !value.skipped_size) body.data = std::move(value.text);
      item.bodies.push_back(std::move(body));
    }
  }
  return item;
}

}  // namespace tidewell::net::imap
