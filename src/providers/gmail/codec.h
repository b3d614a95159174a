#pragma once
// Reading and writing the JSON bodies of the Gmail REST interface. Every function here takes or
// gives plain text; the JSON library stays inside the codec sources. A body that is not JSON
// fails as Network "error decoding response body: ..." (it is the server's answer that is bad);
// nothing else in a body ever fails: missing or mistyped members take their defaults.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "records/content.h"

namespace tidewell::gmail {

// The labels of an account as folders: system labels with their fixed names, user labels with
// their own, hidden labels skipped, and the synthetic Archive folder last. The list carries no
// counts (Gmail gives them only for one label at a time): every folder comes with 0 and 0.
// Errors: Network when the body is not JSON.
[[nodiscard]] Result<std::vector<Folder>> decode_label_list(std::string_view body, std::string_view account_id);

// The counts of one label (labels.get): messagesTotal and messagesUnread, each the low 32 bits of
// a non-negative integer, else 0. Errors: Network when the body is not JSON.
struct LabelCounts {
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
  friend bool operator==(const LabelCounts&, const LabelCounts&) = default;
};
[[nodiscard]] Result<LabelCounts> decode_label_counts(std::string_view body);

struct MessageIdPage {
  std::vector<std::string> ids;            // in answer order
  std::optional<std::string> next_cursor;  // "nextPageToken" when it is a string
};
// The ids of the first `limit` entries of a message list answer (an entry without a string "id",
// or with an empty one, is skipped, not replaced). Errors: Network when the body is not JSON.
[[nodiscard]] Result<MessageIdPage> decode_message_list(std::string_view body, std::size_t limit);

// A message in the "full" format as a Message of the account: labels give the folder and the
// marks, payload headers the addresses, ids, subject, date and security verdict, the part tree
// the bodies (each decoded in its part's charset) and the attachments ("att_{id}_{n}", no data).
// The received time is the Date line's, but never later than internalDate (the arrival); the
// arrival when the Date line is missing or unreadable; now when neither reads.
// Errors: Network when the body is not JSON.
[[nodiscard]] Result<Message> decode_message(std::string_view body, std::string_view message_id,
                                             std::string_view account_id);
// The same message and its arrival (internalDate, the time Gmail lists messages by; none when the
// answer gives no readable one).
struct ListedMessage {
  Message message;
  std::optional<Timestamp> arrival;
};
[[nodiscard]] Result<ListedMessage> decode_listed_message(std::string_view body, std::string_view message_id,
                                                          std::string_view account_id);

// Where the content of the n-th file part (1-based, walk order as decode_message numbers
// attachments) of a full-format message is: a handle for the attachments request, or the data
// inline. Errors: Network when the body is not JSON; NotFound "{filename} is no longer in that
// message" when there is no n-th file part or its name is not `filename`.
struct AttachmentSource {
  std::optional<std::string> attachment_id;
  std::string inline_data;  // base64url, used when there is no attachment_id
};
[[nodiscard]] Result<AttachmentSource> find_attachment_part(std::string_view body, std::size_t n,
                                                            std::string_view filename);
// The "data" member of an attachment answer (empty when it is not a string).
// Errors: Network when the body is not JSON.
[[nodiscard]] Result<std::string> decode_attachment_data(std::string_view body);

// The id of a send answer. Errors: Network when the body is not JSON; Internal "Missing id in
// Gmail send response" when it has no string "id".
[[nodiscard]] Result<std::string> decode_send_answer(std::string_view body);

// The metadata of a send upload: {"threadId": ...} when the message joins a conversation, else {}.
std::string encode_send_metadata(const std::optional<std::string>& thread_id);
// Whether an error answer names a rate limit as its reason ("rateLimitExceeded" or
// "userRateLimitExceeded" in "error"."errors"): Gmail's 403 that asks to be waited out, unlike
// its other 403s (a daily limit, a domain policy). Anything that is not such JSON: false.
bool names_gmail_rate_limit(std::string_view body);
// The "threadId" of a message answer (any format). Errors: Network when the body is not JSON;
// NotFound "the message's conversation" when it has no string "threadId".
[[nodiscard]] Result<std::string> decode_thread_id(std::string_view body);
// {"ids": [...], "addLabelIds": [...], "removeLabelIds": [...]}, empty arrays written as [].
std::string encode_batch_modify(std::span<const std::string> ids, std::span<const std::string> add,
                                std::span<const std::string> remove);

// Body data as Gmail sends it: base64url, unpadded or canonically padded, surrounding white space
// ignored; data that decodes neither way gives nothing. The bytes are read in `charset` (UTF-8
// when empty or unknown), every unmappable sequence becoming U+FFFD.
std::string decode_body_data(std::string_view data, std::string_view charset);

}  // namespace tidewell::gmail
