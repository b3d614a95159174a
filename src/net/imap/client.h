#pragma once
// A blocking IMAP4rev1 client over net::MailStream: tagged commands, untagged data handed over as
// it arrives, literals read (with a size limit) and sent (synchronising, or LITERAL+ when the
// server offers it). One client is one connection, used by one thread at a time.
//
// Errors: every failure is a MailError. Network for the connection, the TLS layer, a malformed
// answer and a command the server refused (the message is the server's status line, e.g.
// "NO [AUTHENTICATIONFAILED] Authentication failed."); Validation for a value that cannot be sent
// (a NUL byte). After a Network failure other than a refused command the connection is closed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net/imap/command.h"
#include "net/imap/response.h"
#include "net/mail_stream.h"

namespace tidewell::net::imap {

enum class Security {
  Plain,        // no encryption at all
  ImplicitTls,  // TLS from the first byte
  StartTls,     // plain start, upgraded before anything else; no upgrade, no session
};

struct ClientOptions {
  MailStreamOptions stream;
  // Literals longer than this are read and thrown away instead of being held in memory; so are
  // the later literals of one answer once its kept ones together would pass it.
  std::size_t max_literal = 64u * 1024u * 1024u;
  // What the answer to one command may leave in memory (LIST entries, SEARCH numbers, and the
  // bytes they take): past either limit the command fails and the connection is closed, the rest
  // of the answer unread. Answers handed over item by item (FETCH) are not held and not counted.
  std::size_t max_answer_entries = 100'000;
  std::size_t max_answer_bytes = 16u * 1024u * 1024u;
};

struct ListEntry {
  std::vector<std::string> attributes;  // as sent, backslash included ("\Noselect", "\Sent")
  std::optional<char> delimiter;
  std::string name;                     // as the server lists it (not decoded)
};

// One namespace of a NAMESPACE answer: the prefix of its mailbox names and its hierarchy delimiter.
struct Namespace {
  std::string prefix;  // "INBOX." on servers that keep every mailbox under INBOX, often ""
  std::optional<char> delimiter;
};

struct SelectInfo {
  // The mailbox's EXISTS; none when the answer gave none (the size is then unknown, not 0).
  std::optional<std::uint32_t> exists;
  std::optional<std::uint32_t> uidvalidity;
  std::optional<std::uint32_t> uidnext;
  // CONDSTORE: the mailbox's highest mod-sequence, when the SELECT asked for it and the server
  // keeps them for this mailbox.
  std::optional<std::uint64_t> highest_modseq;
  bool read_only = false;  // the server answered [READ-ONLY]: no flag or expunge will stick
};

// What a STATUS answer says of a mailbox; an item the server left out stays empty.
struct MailboxStatus {
  std::optional<std::uint32_t> messages;
  std::optional<std::uint32_t> uidnext;
  std::optional<std::uint32_t> uidvalidity;
  std::optional<std::uint32_t> unseen;
  std::optional<std::uint64_t> highest_modseq;  // CONDSTORE; 0 when the mailbox keeps none
};

// One section of message data in a FETCH answer ("BODY[]", "RFC822",
// "BODY[HEADER.FIELDS (MESSAGE-ID)]"), upper-cased.
struct FetchBody {
  std::string section;
  std::optional<std::string> data;          // absent for NIL or a skipped literal
  std::optional<std::size_t> skipped_size;  // the literal passed max_literal
};

struct FetchItem {
  std::uint32_t sequence = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internal_date;  // as sent: "17-Jul-1996 02:44:25 -0700"
  std::optional<std::uint32_t> size;         // RFC822.SIZE
  std::vector<FetchBody> bodies;
};

class Client {
 public:
  using DataHandler = std::function<void(Response&&)>;
  using FetchHandler = std::function<void(FetchItem&&)>;

  // Connects, reads the greeting and, with StartTls, upgrades the connection (failing when the
  // server does not offer STARTTLS, refuses it, or greets with PREAUTH). A BYE greeting fails.
  [[nodiscard]] static Result<Client> connect(std::string_view host, std::uint16_t port, Security security,
                                              ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Runs one command: untagged data goes to `on_data` as it arrives; the tagged OK is returned.
  [[nodiscard]] Result<Response> run(const Command& command, const DataHandler& on_data = {});

  // CAPABILITY; the answer also becomes the known capability list.
  [[nodiscard]] Result<std::vector<std::string>> capability();
  // From the last capability list the server gave (greeting, CAPABILITY, LOGIN's answer).
  bool has_capability(std::string_view name) const;
  // Whether the server gave a capability list that still holds (LOGIN and STARTTLS void it).
  bool knows_capabilities() const;

  [[nodiscard]] Result<void> login(std::string_view user, std::string_view password);
  // LIST reference pattern; the reference and pattern are sent as strings.
  [[nodiscard]] Result<std::vector<ListEntry>> list(std::string_view reference, std::string_view pattern);
  // SELECT mailbox; with `condstore` (only for a server that offers CONDSTORE) it asks for the
  // mod-sequences too.
  [[nodiscard]] Result<SelectInfo> select(std::string_view mailbox, bool condstore = false);
  // EXAMINE: SELECT's read-only twin, for a look that changes nothing (the messages keep their
  // \Recent flag for the session that opens the mailbox next).
  [[nodiscard]] Result<SelectInfo> examine(std::string_view mailbox, bool condstore = false);
  // STATUS mailbox items, e.g. "(UIDNEXT MESSAGES)": the server's answer for that mailbox (INBOX
  // in any letter case). Network error for a malformed answer or none for the mailbox.
  [[nodiscard]] Result<MailboxStatus> status(std::string_view mailbox, std::string_view items);
  // NAMESPACE: the personal namespaces, in the server's order (empty when it names none).
  [[nodiscard]] Result<std::vector<Namespace>> personal_namespaces();
  // SEARCH (or UID SEARCH) with criteria of our own making, e.g. "UNSEEN".
  [[nodiscard]] Result<std::vector<std::uint32_t>> search(std::string_view criteria, bool by_uid);
  // UID SEARCH HEADER field value, the value sent as a string.
  [[nodiscard]] Result<std::vector<std::uint32_t>> uid_search_header(std::string_view field, std::string_view value);
  // UID SEARCH UNDELETED with any of `values` in the header field: one HEADER key per value, sent
  // as a string, joined by OR. No values, no command and no UIDs.
  [[nodiscard]] Result<std::vector<std::uint32_t>> uid_search_live_with_header(std::string_view field,
                                                                               std::span<const std::string> values);
  // How many messages of the selected mailbox match `criteria`: ESEARCH's COUNT when offered
  // (never more than the mailbox holds), else the numbers of SEARCH answers, counted as they
  // arrive and asked for a window of message positions at a time so that no answer line passes
  // the line limit, whatever the mailbox holds. Only the messages there when the count began are
  // counted, each position once and only within the window asked; a window's answer holding more
  // numbers than the window has positions fails the count (Network) and closes the connection.
  [[nodiscard]] Result<std::uint32_t> count(std::string_view criteria);
  // FETCH (or UID FETCH) `set` `items`; each answer item reaches `on_item` as it arrives and is
  // released afterwards.
  [[nodiscard]] Result<void> fetch(std::string_view set, std::string_view items, bool by_uid,
                                   const FetchHandler& on_item);
  [[nodiscard]] Result<void> create(std::string_view mailbox);
  // UID MOVE and UID COPY: the server's COPYUID for them (UIDPLUS; in a MOVE's untagged OK, in a
  // COPY's tagged one), none when it gave none or one that does not parse.
  [[nodiscard]] Result<std::optional<CopyUid>> uid_move(std::string_view uid_set, std::string_view mailbox);
  [[nodiscard]] Result<std::optional<CopyUid>> uid_copy(std::string_view uid_set, std::string_view mailbox);
  // UID STORE set item, e.g. "+FLAGS.SILENT (\Deleted)".
  [[nodiscard]] Result<void> uid_store(std::string_view uid_set, std::string_view item);
  [[nodiscard]] Result<void> uid_expunge(std::string_view uid_set);
  [[nodiscard]] Result<void> expunge();
  // LOGOUT and close; the connection is closed whatever the answer.
  [[nodiscard]] Result<void> logout();
  void close();

  bool encrypted() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  [[nodiscard]] Result<std::uint32_t> count_by_windows(std::string_view criteria);
  [[nodiscard]] Result<SelectInfo> open_mailbox(std::string_view verb, std::string_view mailbox, bool condstore);
  std::unique_ptr<Impl> impl_;
};

// The message data of a FETCH answer item, or none when `response` is another answer. Network
// error for a FETCH item that does not parse.
[[nodiscard]] Result<std::optional<FetchItem>> fetch_item_from(Response&& response);

}  // namespace tidewell::net::imap
