#include "providers/imap/mailboxes.h"

#include <vector>

#include "util/ascii.h"

namespace tidewell::providers::imap {
namespace {

struct KindRule {
  std::vector<std::string_view> attributes;
  std::vector<std::string_view> names;
};

const KindRule* rule_for(FolderType type) {
  static const KindRule sent{{"\\Sent"},
                             {"[Gmail]/Sent Mail", "[Google Mail]/Sent Mail", "Sent Items", "Sent Messages", "Sent",
                              "INBOX.Sent"}};
  static const KindRule drafts{{"\\Drafts"}, {"[Gmail]/Drafts", "[Google Mail]/Drafts", "Drafts", "INBOX.Drafts"}};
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
  return std::nullopt;
}

std::string_view folder_key(std::string_view folder_id) {
  std::size_t underscore = folder_id.rfind('_');
  return underscore == std::string_view::npos ? folder_id : folder_id.substr(underscore + 1);
}

}  // namespace tidewell::providers::imap
