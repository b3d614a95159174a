// The small Gmail bodies: label list, message list, attachment look-up, send and label changes.
#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "providers/json_members.h"
#include "providers/gmail/codec.h"
#include "providers/gmail/labels.h"
#include "providers/gmail/part_walk.h"

namespace tidewell::gmail {
namespace {

using nlohmann::json;

using providers::json_member;
using providers::json_string_member;

// A count of a label: a non-negative JSON integer, kept to its low 32 bits; anything else is 0.
std::uint32_t count_member(const json& label, const char* name) {
  const json* m = json_member(label, name);
  if (!m) return 0;
  // The unsigned test has to come first: the library also reports unsigned numbers as integers,
  // and one past the signed range would read as negative below. The cast wraps, so 4294967298
  // gives 2.
  if (m->is_number_unsigned()) return static_cast<std::uint32_t>(m->get<std::uint64_t>());
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(m->get<std::int64_t>());
  return 0;
}

}  // namespace

Result<std::vector<Folder>> decode_label_list(std::string_view body, std::string_view account_id) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  std::vector<Folder> folders;
  const json* labels = json_member(doc, "labels");
  if (labels && labels->is_array()) {
    for (const auto& label : *labels) {
      std::string id = json_string_member(label, "id").value_or("");
      // Tested on the id as Gmail sends it, because the hidden names are compared in upper case
      // and the key below is lower-cased.
      if (is_hidden_label(id)) continue;
      Folder f;
      f.id = folder_id(account_id, folder_key_for_label(id));
      f.account_id = std::string(account_id);
      // A system label takes its fixed name whatever "name" says. The folder type is derived from
      // the name chosen here, so this has to run first.
      if (auto fixed = system_folder_name(id)) {
        f.name = std::string(*fixed);
      } else {
        f.name = json_string_member(label, "name").value_or(id);
      }
      f.folder_type = folder_type_from_name(f.name);
      folders.push_back(std::move(f));
    }
  }
  folders.push_back(archive_folder(account_id));
  return folders;
}

Result<LabelCounts> decode_label_counts(std::string_view body) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  return LabelCounts{count_member(doc, "messagesTotal"), count_member(doc, "messagesUnread")};
}

Result<MessageIdPage> decode_message_list(std::string_view body, std::size_t limit) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  MessageIdPage page;
  page.next_cursor = json_string_member(doc, "nextPageToken");
  const json* messages = json_member(doc, "messages");
  if (messages && messages->is_array()) {
    std::size_t seen = 0;
    for (const auto& entry : *messages) {
      // Counts entries looked at, not ids kept: with a limit of 2, an entry without an id followed
      // by two good ones yields one id.
      if (seen++ == limit) break;
      // An empty id names no message: its fetch would ask for "messages/", which is the list.
      if (auto id = json_string_member(entry, "id"); id && !id->empty()) page.ids.push_back(std::move(*id));
    }
  }
  return page;
}

// Finds the n-th file part, counting from 1 with the same walk and file test that numbered the
// attachments when the message was decoded. Changing either on one side alone would make stored
// attachment ids point at other parts. The collected pointers reach into the parsed document, so
// they hold only within this call.
Result<AttachmentSource> find_attachment_part(std::string_view body, std::size_t n, std::string_view filename) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  std::vector<const json*> files;
  if (const json* payload = json_member(doc, "payload")) {
    for_each_part(*payload, [&files](const json& part) {
      if (is_file_part(part)) files.push_back(&part);
    });
  }
  // Zero and too large are ruled out before n - 1 is used as an index. The name must agree too, so
  // a number that now falls on a differently named file is refused.
  if (n == 0 || n > files.size() || json_string_member(*files[n - 1], "filename") != filename) {
    return fail(ErrorKind::NotFound, std::string(filename) + " is no longer in that message");
  }
  AttachmentSource source;
  if (const json* part_body = json_member(*files[n - 1], "body")) {
    source.attachment_id = json_string_member(*part_body, "attachmentId");
    source.inline_data = json_string_member(*part_body, "data").value_or("");
  }
  return source;
}

Result<std::string> decode_attachment_data(std::string_view body) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  // A missing "data" gives an empty string, not an error; the text is handed on undecoded.
  return json_string_member(doc, "data").value_or("");
}

Result<std::string> decode_send_answer(std::string_view body) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  if (auto id = json_string_member(doc, "id")) return std::move(*id);
  return fail(ErrorKind::Internal, "Missing id in Gmail send response");
}

std::string encode_send_metadata(const std::optional<std::string>& thread_id) {
  JsonWriter w;
  w.begin_object();
  // Presence is what counts: without a thread the metadata is an empty object, while an empty
  // thread id is still written.
  if (thread_id) {
    w.key("threadId");
    w.string(*thread_id);
  }
  w.end_object();
  return w.take();
}

// A body that can't be parsed counts as no rate limit, not as an error, and one matching reason
// among the entries is enough.
bool names_gmail_rate_limit(std::string_view body) {
  auto doc = providers::parse_answer(body);
  if (!doc) return false;
  const json* error = json_member(*doc, "error");
  const json* errors = error ? json_member(*error, "errors") : nullptr;
  if (!errors || !errors->is_array()) return false;
  for (const json& entry : *errors) {
    auto reason = json_string_member(entry, "reason");
    if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") return true;
  }
  return false;
}

Result<std::string> decode_thread_id(std::string_view body) {
  TW_TRY_ASSIGN(json doc, providers::parse_answer(body));
  if (auto id = json_string_member(doc, "threadId")) return std::move(*id);
  return fail(ErrorKind::NotFound, "the message's conversation");
}

std::string encode_batch_modify(std::span<const std::string> ids, std::span<const std::string> add,
                                std::span<const std::string> remove) {
  JsonWriter w;
  w.begin_object();
  // All three arrays are written even when empty, so adding "STARRED" alone still sends
  // "removeLabelIds" as [].
  for (auto [name, values] : {std::pair{"ids", ids}, std::pair{"addLabelIds", add}, std::pair{"removeLabelIds", remove}}) {
    w.key(name);
    w.begin_array();
    for (const auto& v : values) w.string(v);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace tidewell::gmail
