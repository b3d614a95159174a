#pragma once
// The one interface through which the rest of the library reaches an account's mail server.
//
// Every operation blocks the calling thread and returns a Result; callers run them on the run
// time's pools, never on the UI thread. Any number of calls may run on one provider at once, so
// an implementation keeps its changing state (tokens) behind its own locks. Providers hold no
// connection between calls. A provider is shared (std::shared_ptr): one reference in the
// service's registry, one per running call.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "compose/outgoing.h"
#include "records/commands.h"
#include "records/content.h"
#include "records/events.h"
#include "runtime/broadcast.h"

namespace tidewell::providers {

// The failure of a send that the service answered with a server error, which it may give after
// it has sent the message: "{service} answered the send with a server error (HTTP {status}), so
// the message may have been sent. Look in Sent before sending it again."
std::string send_server_error_text(std::string_view service, std::string_view status_text);

// What the send command hands send_message.
struct OutgoingMessage {
  std::string account_id;
  std::string from_email;  // the sending account's address
  std::optional<std::string> from_name;  // the name the account sends under, when it has one
  std::vector<Recipient> to;
  std::vector<Recipient> cc;
  std::vector<Recipient> bcc;
  std::string subject;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<Attachment> attachments;  // data_base64 holds the content
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  // "<uuid@domain>", filled by the send command; the SMTP send makes one when absent.
  std::optional<std::string> message_id;
  // For a reply from a Gmail account: the provider's id of the message replied to, when the
  // account holds it. Gmail threads a reply only when the send names that message's thread.
  std::optional<std::string> replied_message_id;
  friend bool operator==(const OutgoingMessage&, const OutgoingMessage&) = default;
};

// The message builder's record of `message`: From is from_name with from_email, the Message-ID
// carried over. The Gmail and SMTP sends build their message from it.
tidewell::OutgoingMessage to_built_outgoing(const OutgoingMessage& message);

// The message as Gmail and Graph take it whole: the built message with a Bcc line added. Both take
// the recipients from the header lines (and leave the Bcc line out of what they deliver), where
// an SMTP server is told them by the envelope, for which the builder leaves the line out.
// Errors: Validation when a blind-copy address does not parse.
[[nodiscard]] Result<std::string> raw_message_with_bcc(const BuiltMessage& built, std::span<const Recipient> bcc);
// build_outgoing_message of the message, then raw_message_with_bcc. Errors: the builder's
// (Validation, Mime).
[[nodiscard]] Result<std::string> raw_message_for_upload(const OutgoingMessage& message);

// The read and flagged marks a message of an earlier page has on the server now.
struct MarksUpdate {
  std::string message_id;
  bool is_read = false;
  bool is_flagged = false;
  friend bool operator==(const MarksUpdate&, const MarksUpdate&) = default;
};

// The part of its folder that a page shows as the server holds it now: a message stored in the
// folder that lies inside that part and that the page does not give is no longer there.
struct PageCoverage {
  // The page is all the folder holds: nothing older was left out of it.
  bool whole_folder = false;
  // Messages the server holds inside the part though the page does not give them (left out as
  // too large or unreadable, or their fetch failed).
  std::vector<std::string> held_ids;
  // Numbered ids (IMAP): the part is the ids "{numbered_prefix}{n}" with lowest <= n < next (any n
  // when whole_folder), and every id of that prefix fetched under another `generation`
  // (UIDVALIDITY), whose numbers the server no longer knows. Ids of another form are outside.
  // Without a prefix the part is the messages received after `received_after` when it is given,
  // else those received since the oldest of the page (all of the folder when whole_folder).
  std::string numbered_prefix = {};
  std::uint32_t lowest = 0;
  std::uint32_t next = 0;
  std::optional<std::uint32_t> generation = {};
  // For a server that lists by a time of its own (Gmail's arrival) while a message's received
  // time may differ: the earliest such time of the page. The provider keeps every message's
  // received time at or before that time, so a message received after it is above the page's
  // bottom on the server; one at it or before may be below it (ties included) and stays.
  std::optional<Timestamp> received_after = {};
  friend bool operator==(const PageCoverage&, const PageCoverage&) = default;
};

// One page of a folder's messages and the cursor that asks for the page after it.
struct MessagePage {
  std::vector<Message> messages;
  std::optional<std::string> next_cursor;
  // Marks another client changed on messages a page gave before, sent without the messages
  // themselves when nothing else changed in the folder.
  std::vector<MarksUpdate> marks = {};
  // What of the folder the page shows whole; none when it cannot tell (then nothing stored is
  // taken for gone).
  std::optional<PageCoverage> coverage = {};
};

// What a move put in its target: for each message moved, in the order given, its copies there as
// the server named them (none for one it did not name). Empty when the provider cannot tell.
using MoveReceipt = std::vector<std::optional<MovedCopies>>;

// Folder ids by identity (message_identity).
using MessagePlaces = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view kAttachmentUnavailableText = "This attachment is not available offline";

class MailProvider {
 public:
  virtual ~MailProvider();

  // Whether the server accepts the account's settings and credentials. A refused login, a
  // failed request or an unreachable server is an error (Authentication, Network).
  [[nodiscard]] virtual Result<bool> test_connection() = 0;
  // The account's folders with their counts; ids come out the same on every sync.
  [[nodiscard]] virtual Result<std::vector<Folder>> sync_folders() = 0;
  // One page of the folder's messages; `cursor` is the folder's stored sync cursor (opaque).
  [[nodiscard]] virtual Result<MessagePage> sync_messages(const std::string& folder_id,
                                                          const std::optional<std::string>& cursor) = 0;
  // How many of the server's messages the store holds in the folder, told before its page is
  // asked for. A provider that passes over a folder its server reports unchanged fetches the page
  // again when this disagrees with what its last page saw. Default: not used.
  virtual void note_stored_count(const std::string& folder_id, std::size_t count);
  // Where the server holds a live message of each of these identities (message_identity) now,
  // among the folders sync_folders lists: the ids of the folders holding it, by identity, one held
  // in none of them left out. Asked before stored messages that left a page's part of their folder are taken for
  // gone: another client may have moved one where no page of the run shows it (below another
  // folder's page). Default: none, the provider cannot tell (then the pages' word stands).
  [[nodiscard]] virtual Result<std::optional<MessagePlaces>> locate_message_ids(std::span<const std::string> message_ids);
  // The ids (as this provider names its messages) of the server's own live copies, in `folder`,
  // of the message of this Message-ID; empty when it holds none there. Asked before an action on
  // the copy the send command keeps of a sent message, whose id the server never gave. Default:
  // none, the provider cannot tell (then the copy is acted on here, and the action is carried
  // over to the server's copy once a sync lists it).
  [[nodiscard]] virtual Result<std::optional<std::vector<std::string>>> find_copies(const Folder& folder,
                                                                                    const std::string& message_id_header);
  // Sends the message; returns the id the provider gives it.
  [[nodiscard]] virtual Result<std::string> send_message(const OutgoingMessage& message) = 0;
  // Inert in every provider: drops the sender at once (the channel closes when it was the last).
  [[nodiscard]] virtual Result<void> watch_changes(runtime::BroadcastSender<MailEvent> events);
  // The server's folder of `kind` to move messages into, for a target the store does not hold yet:
  // the one the server has, made on the server when it has none. None when the provider needs no
  // such folder or makes it itself while moving (default). Errors: the provider's, in words that
  // say nothing was moved.
  [[nodiscard]] virtual Result<std::optional<Folder>> folder_for_moves(FolderType kind);
  // Moves messages that all lie in `source` to `target`. Stops at the first failed request.
  [[nodiscard]] virtual Result<void> move_messages(std::span<const Message> messages, const Folder& source,
                                                   const Folder& target) = 0;
  // move_messages, naming what it put in `target`. `copies`, when not empty, goes one to one
  // with `messages`: a message given its copies has exactly those moved, not every copy `source`
  // holds of it (an Undo moves back what its action moved; the target may have held another copy
  // before). Default: move_messages, naming nothing and taking no copies.
  [[nodiscard]] virtual Result<MoveReceipt> move_naming_copies(std::span<const Message> messages, const Folder& source,
                                                               const Folder& target,
                                                               std::span<const std::optional<MovedCopies>> copies);
  // Deletes the folder's messages for good. Stops at the first failed request.
  [[nodiscard]] virtual Result<void> delete_messages(std::span<const Message> messages, const Folder& folder) = 0;
  // The bytes of one attachment whose data the store does not hold. Default: NotFound
  // "This attachment is not available offline".
  [[nodiscard]] virtual Result<std::string> fetch_attachment(const Message& message, const Attachment& attachment);
  // Sets the read state when is_read is given and the flagged state when is_flagged is given.
  [[nodiscard]] virtual Result<void> update_flags(std::span<const Message> messages, const Folder& folder,
                                                  std::optional<bool> is_read, std::optional<bool> is_flagged) = 0;
};

}  // namespace tidewell::providers
