/*
 * Matches local folder kinds to the names a server lists, and makes an archive or trash mailbox
 * when asked to. The lookup works only on a listing the caller already holds, while creation talks
 * to the server through the session. A folder id becomes a mailbox in steps: its key is cut out,
 * the caller turns that into a folder type, and the lookup gives the name to open.
 */
#include "providers/imap/mailboxes.h"

#include <algorithm>
#include <vector>

#include "util/ascii.h"

namespace tidewell::providers::imap {
namespace {

struct KindRule {
  std::vector<std::string_view> attributes;
  std::vector<std::string_view> names;
};

// The rules are function statics, so the returned pointer stays valid after the call. Null means
// the kind has no rule, which the lookup answers with no mailbox.
const KindRule* rule_for(FolderType type) {
  static const KindRule sent{{"\\Sent"},
                             {"[Gmail]/Sent Mail", "[Google Mail]/Sent Mail", "Sent Items", "Sent Messages", "Sent",
                              "INBOX.Sent"}};
  static const KindRule drafts{{"\\Drafts"}, {"[Gmail]/Drafts", "[Google Mail]/Drafts", "Drafts", "INBOX.Drafts"}};
  // The order of the two attributes matters: a mailbox marked \Archive wins even when one marked
  // \All is listed before it.
  static const KindRule archive{{"\\Archive", "\\All"},
                                {"[Gmail]/All Mail", "[Google Mail]/All Mail", "Archive", "INBOX.Archive"}};
  static const KindRule spam{{"\\Junk"},
                             {"[Gmail]/Spam", "[Google Mail]/Spam", "Junk", "Junk Email", "Spam", "INBOX.Junk"}};
  static const KindRule trash{{"\\Trash"},
                              {"[Gmail]/Trash", "[Google Mail]/Trash", "[Gmail]/Bin", "[Google Mail]/Bin",
                               "Deleted Items", "Deleted Messages", "Trash", "INBOX.Trash"}};
  switch (type) {
    case FolderType::Sent: return &sent;
    case FolderType::Drafts: return &drafts;
    case FolderType::Archive: return &archive;
    case FolderType::Spam: return &spam;
    case FolderType::Trash: return &trash;
    default: return nullptr;
  }
}

// "INBOX", the delimiter, then `name`: where servers with the personal namespace "INBOX." keep it.
std::string under_inbox(char delimiter, std::string_view name) {
  std::string out = "INBOX";
  out.push_back(delimiter);
  out += name;
  return out;
}

// INBOX and its delimiter when every other listed mailbox lies under it (and there is one), as
// on servers whose personal namespace is "INBOX."; else the empty text.
std::string prefix_seen_in_list(std::span<const ListedMailbox> mailboxes) {
  auto inbox = std::ranges::find_if(mailboxes, [](const ListedMailbox& m) { return iequals_ascii(m.name, "INBOX"); });
  if (inbox == mailboxes.end() || !inbox->delimiter) return {};
  const std::string prefix = inbox->name + *inbox->delimiter;
  bool others = false;
  for (const auto& mailbox : mailboxes) {
    // Compared by address, so a second entry named INBOX is not skipped; it fails the prefix test
    // and gives the empty text.
    if (&mailbox == &*inbox) continue;
    // substr stops at the end of a shorter name, so "Sent" against "INBOX." is simply unequal. One
    // such mailbox outside INBOX settles the answer.
    if (!iequals_ascii(std::string_view(mailbox.name).substr(0, prefix.size()), prefix)) return {};
    others = true;
  }
  return others ? prefix : std::string();
}

}  // namespace

std::optional<std::string> find_special_mailbox(std::span<const ListedMailbox> mailboxes, FolderType type) {
  if (type == FolderType::Inbox) return std::string("INBOX");
  const KindRule* rule = rule_for(type);
  if (!rule || mailboxes.empty()) return std::nullopt;
  for (std::string_view wanted : rule->attributes) {
    for (const auto& mailbox : mailboxes) {
      for (const auto& attribute : mailbox.attributes) {
        if (iequals_ascii(attribute, wanted)) return mailbox.name;
      }
    }
  }
  for (std::string_view wanted : rule->names) {
    for (const auto& mailbox : mailboxes) {
      if (iequals_ascii(mailbox.name, wanted)) return mailbox.name;
    }
  }
  // A pass of its own, so that a plain "Sent" wins over "INBOX/Sent Items", although "Sent Items"
  // ranks higher in the rule.
  for (std::string_view wanted : rule->names) {
    for (const auto& mailbox : mailboxes) {
      if (mailbox.delimiter && iequals_ascii(mailbox.name, under_inbox(*mailbox.delimiter, wanted))) {
        return mailbox.name;
      }
    }
  }
  return std::nullopt;
}

Result<std::string> create_special_mailbox(Session& session, std::span<const ListedMailbox> mailboxes,
                                           FolderType type) {
  // Every type but Archive gives "Trash", so callers must pass only these two kinds.
  const std::string_view name = type == FolderType::Archive ? "Archive" : "Trash";
  if (!session.knows_capabilities()) {
    if (auto caps = session.capability(); !caps) return std::unexpected(imap_error("CAPABILITY", caps.error()));
  }
  std::string prefix;
  if (session.has_capability("NAMESPACE")) {
    auto spaces = session.personal_namespaces();
    if (!spaces) return std::unexpected(imap_error("NAMESPACE", spaces.error()));
    if (!spaces->empty()) {
      const auto& personal = spaces->front();
      prefix = personal.prefix;
      // A prefix "INBOX" with delimiter "." becomes "INBOX.", giving "INBOX.Archive"; "INBOX."
      // stays as it is. An empty prefix gets no delimiter, which would otherwise lead the name.
      if (!prefix.empty() && personal.delimiter && !prefix.ends_with(*personal.delimiter)) {
        prefix.push_back(*personal.delimiter);
      }
    }
  } else {
    prefix = prefix_seen_in_list(mailboxes);
  }
  std::string full = prefix + std::string(name);
  if (auto created = session.create(full); !created) return std::unexpected(imap_error("CREATE", created.error()));
  return full;
}

// The result is a view into folder_id and must not outlive it. "a_1_sent" gives "sent"; an id
// ending in "_" gives an empty key.
std::string_view folder_key(std::string_view folder_id) {
  std::size_t underscore = folder_id.rfind('_');
  return underscore == std::string_view::npos ? folder_id : folder_id.substr(underscore + 1);
}

}  // namespace tidewell::providers::imap
