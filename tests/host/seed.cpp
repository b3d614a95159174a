/*
 * Generates a mailbox from fixed tables and writes it through the store. seed_store works account
 * by account: the account first, then its folders, then the conversations, whose messages collect
 * in a batch that store_all writes and empties. What a message says and how it is marked follows
 * from its conversation number, its place in the conversation and a sender number, picked by
 * remainders without clock or random source. The first store error ends the run, and nothing here
 * takes back what was stored before it.
 */
#include "seed.h"

#include <array>
#include <string_view>
#include <vector>

#include "util/base64.h"

namespace tidewell::testhost {
namespace {

// The account and message times are all counted from this moment.
constexpr std::int64_t kNewest = 1'767'225'600;  // 2026-01-01T00:00:00Z

constexpr std::array<std::string_view, 16> kFirstNames = {
    "Amara", "Bastian", "Chiara", "Dmitri", "Elif", "Farid", "Greta", "Hiroshi",
    "Ines", "Jonas", "Keiko", "Lars", "Maya", "Nikolai", "Olivia", "Pedro"};
constexpr std::array<std::string_view, 12> kLastNames = {
    "Okafor", "Lindqvist", "Rossi", "Petrov", "Yilmaz", "Haddad", "Brandt", "Tanaka",
    "Moreau", "Fischer", "Nakamura", "Silva"};
constexpr std::array<std::string_view, 8> kDomains = {
    "northwind.example", "contoso.example", "fabrikam.example", "harbor-labs.example",
    "example.org", "mailinglist.example", "bluefinch.example", "orchard.example"};
constexpr std::array<std::string_view, 14> kTopics = {
    "Budget review", "Design sync notes", "Invoice", "Quarterly planning", "Release checklist",
    "Travel itinerary", "Contract draft", "Team offsite", "Customer feedback", "Hiring loop",
    "Security audit findings", "Weekly newsletter", "Server maintenance window", "Lunch on Friday?"};
constexpr std::array<std::string_view, 10> kProjects = {
    "Harbor", "Atlas", "Juniper", "Kestrel", "Lighthouse", "Meridian", "Nimbus", "Orchid", "Pioneer", "Quartz"};
constexpr std::array<std::string_view, 6> kSentences = {
    "Could you take a look before our call tomorrow?",
    "I have attached the latest numbers; the totals changed slightly since last week.",
    "Let me know if anything here looks off to you.",
    "We agreed to move the deadline by one week to give the team some room.",
    "The notes from the meeting are below, with the open questions at the end.",
    "Thanks again for the quick turnaround on this."};

// Adding n / 16 shifts the last names by one after each round of first names, so pairs do not
// repeat as soon as both tables line up: n = 48 gives Amara Petrov, where n alone would give Amara
// Okafor again, as for n = 0.
std::string person_name(int n) {
  return std::string(kFirstNames[n % kFirstNames.size()]) + " " +
         std::string(kLastNames[(n / kFirstNames.size() + n) % kLastNames.size()]);
}

// The indexes must stay the same as in person_name, or name and address would disagree. n = 17
// gives Bastian Brandt, the local part bastian.brandt and kDomains[1].
Recipient person(int n) {
  std::string first(kFirstNames[n % kFirstNames.size()]);
  std::string last(kLastNames[(n / kFirstNames.size() + n) % kLastNames.size()]);
  for (auto& c : first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (auto& c : last) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return Recipient{person_name(n), first + "." + last + "@" + std::string(kDomains[n % kDomains.size()])};
}

Account seed_account(int i) {
  Account a;
  a.id = "acc_" + std::to_string(i);
  a.name = i == 1 ? "Work" : i == 2 ? "Personal" : "Account " + std::to_string(i);
  a.email = (i == 1 ? std::string("me") : "me" + std::to_string(i)) + "@tidewell.example";
  a.provider_type = ProviderType::ImapSmtp;
  // Nothing listens there: a sync of a seeded account fails at once instead of reaching out.
  a.auth_config = ImapSmtpConfig{"127.0.0.1", 1, true, false, "127.0.0.1", 1, true, false, a.email, std::nullopt};
  a.connection_status = ConnectionStatus::Connected;
  a.last_sync_at = Timestamp{kNewest, 0};
  // One day before kNewest plus i seconds, so creation times are distinct and follow the account
  // numbers.
  a.created_at = Timestamp{kNewest - 86'400 + i, 0};
  a.updated_at = a.created_at;
  return a;
}

// `suffix` completes the folder's id. seed_message and the trash loop spell out "_inbox" and
// "_trash" themselves, so those two must change together with the table.
struct FolderSpec {
  std::string_view suffix;
  std::string_view name;
  FolderType type;
};
constexpr std::array<FolderSpec, 7> kFolders = {{{"inbox", "INBOX", FolderType::Inbox},
                                                 {"sent", "Sent", FolderType::Sent},
                                                 {"drafts", "Drafts", FolderType::Drafts},
                                                 {"archive", "Archive", FolderType::Archive},
                                                 {"trash", "Trash", FolderType::Trash},
                                                 {"starred", "Starred", FolderType::Starred},
                                                 {"projects", "Projects", FolderType::Custom}}};

// seed_message asks for one only when t % 4 == 1, so the kinds take turns: t = 1, 9 and 17 get a
// PDF, t = 5 and 13 a text file.
Attachment seed_attachment(const std::string& message_id, int t) {
  Attachment a;
  a.id = message_id + "_a1";
  a.message_id = message_id;
  std::string bytes;
  if (t % 8 == 1) {
    a.filename = "report-" + std::to_string(t) + ".pdf";
    a.content_type = "application/pdf";
    bytes = "%PDF-1.4\n% seeded document " + std::to_string(t) + "\n%%EOF\n";
  } else {
    a.filename = "notes-" + std::to_string(t) + ".txt";
    a.content_type = "text/plain";
    bytes = "Notes for conversation " + std::to_string(t) + "\n";
  }
  // The size counts the raw bytes, not the longer base64 text.
  a.size_bytes = bytes.size();
  a.data_base64 = base64_encode(bytes);
  return a;
}

// Message m of a conversation: `key` is unique per conversation, `t` drives its traits.
Message seed_message(const Account& account, const std::string& id_prefix, int t, int m, int sender,
                     const std::string& subject, std::int64_t first_at) {
  Message msg;
  msg.id = id_prefix + "_m" + std::to_string(m);
  msg.account_id = account.id;
  msg.folder_id = account.id + "_inbox";
  msg.message_id_header = "<" + msg.id + "@seed.tidewell.example>";
  // Header ids are built from message ids, so a reply can name its predecessors without looking
  // them up. Message 2 answers _m1 and refers to _m0 and _m1, oldest first.
  if (m > 0) {
    msg.in_reply_to = "<" + id_prefix + "_m" + std::to_string(m - 1) + "@seed.tidewell.example>";
    for (int r = 0; r < m; ++r) msg.references.push_back("<" + id_prefix + "_m" + std::to_string(r) + "@seed.tidewell.example>");
  }
  // Replies alternate between the sender and the account's owner's correspondents.
  msg.from = person(sender + (m % 2 == 0 ? 0 : 5 + m));
  msg.to = {Recipient{account.name, account.email}};
  if (t % 5 == 2) msg.cc = {person(sender + 3)};
  msg.subject = m == 0 ? subject : "Re: " + subject;
  const std::string first_name(kFirstNames[(t + m) % kFirstNames.size()]);
  const std::string line1(kSentences[(t + m) % kSentences.size()]);
  // The two sentence indexes differ by 2m + 1, an odd number and so no multiple of 6: a body does
  // not repeat its sentence. That holds while kSentences has an even number of entries.
  const std::string line2(kSentences[(t + 3 * m + 1) % kSentences.size()]);
  msg.body_text = "Hi " + first_name + ",\n\n" + line1 + " " + line2 + "\n\nKind regards,\n" + *msg.from.name + "\n";
  msg.snippet = "Hi " + first_name + ", " + line1;
  // The cut counts bytes, which cannot split a character while the tables are plain ASCII.
  if (msg.snippet.size() > 120) msg.snippet.resize(120);
  // Names and sentences enter the markup unescaped, so the tables must stay free of "<" and "&".
  if (t % 2 == 0) {
    msg.body_html = "<div><p>Hi " + first_name + ",</p><p>" + line1 + " <b>" + line2 +
                    "</b></p><p>The document is <a href=\"https://docs.tidewell.example/d/" + std::to_string(t) +
                    "\">here</a>.</p><p>Kind regards,<br>" + *msg.from.name + "</p></div>";
  }
  msg.received_at = Timestamp{first_at + m * 600, 0};
  // Only conversations with t % 3 == 0 have unread mail, at every fourth message: for t = 3,
  // messages 0, 4 and 8 are unread; for t = 4, none is.
  msg.is_read = !(t % 3 == 0 && m == 0) && !(t % 3 == 0 && m > 0 && m % 4 == 0);
  msg.is_flagged = t % 7 == 0 && m == 0;
  msg.security_status = SecurityStatus{AuthResult::Pass, AuthResult::Pass, AuthResult::Pass, TlsVersion::Tls13};
  msg.headers = {HeaderPair{"Subject", msg.subject}, HeaderPair{"From", msg.from.email}};
  if (m == 0 && t % 4 == 1) {
    msg.attachments.push_back(seed_attachment(msg.id, t));
    msg.has_attachments = true;
  }
  return msg;
}

// A message whose HTML reaches out to `origin` in the ways a newsletter does.
Message pictures_message(const Account& account, const std::string& origin) {
  // t = 1 brings an attachment and no HTML, so the lines below drop the one and supply the other.
  // Ten minutes past kNewest is later than any other seeded message.
  Message msg = seed_message(account, account.id + "_pictures", 1, 0, 3, "Photos from the offsite", kNewest + 600);
  msg.is_read = false;
  msg.is_flagged = false;
  msg.attachments.clear();
  msg.has_attachments = false;
  msg.body_html = "<style>@font-face { font-family: Remote; src: url(\"" + origin + "/css/font.woff2\"); }"
                  " body { font-family: Remote; }</style>"
                  "<div style=\"background-image: url('" + origin + "/css/background.gif')\">"
                  "<p>The photos from the offsite are below.</p>"
                  "<img src=\"" + origin + "/img/photo.gif\" alt=\"Team photo\" width=\"40\" height=\"30\">"
                  "<img srcset=\"" + origin + "/img/srcset.gif 2x\" alt=\"Beach\">"
                  "<p>Kind regards,<br>" + *msg.from.name + "</p></div>";
  return msg;
}

// Applying all_read here covers every kind of conversation in one place, the remote-picture one
// included. Messages are counted one by one up to the first failure, and the batch is emptied only
// when all were stored.
Result<void> store_all(const MailStore& store, std::vector<Message>& batch, SeedCounts& counts, bool all_read) {
  if (all_read) {
    for (Message& m : batch) m.is_read = true;
  }
  for (auto& stored : store.store_messages(batch)) {
    TW_TRY(stored);
    ++counts.messages;
  }
  batch.clear();
  return {};
}

}  // namespace

Result<SeedCounts> seed_store(const MailStore& store, const SeedOptions& options) {
  SeedCounts counts;
  std::vector<Message> batch;
  for (int i = 1; i <= options.accounts; ++i) {
    const Account account = seed_account(i);
    TW_TRY(store.upsert_account(account));
    ++counts.accounts;
    for (const auto& spec : kFolders) {
      Folder f;
      f.id = account.id + "_" + std::string(spec.suffix);
      f.account_id = account.id;
      f.name = std::string(spec.name);
      f.folder_type = spec.type;
      TW_TRY(store.upsert_folder(f));
      ++counts.folders;
    }
    for (int t = 0; t < options.threads; ++t) {
      const int sender = t * 7 + i;
      // The project changes after each round of 14 topics: t = 15 gives "Design sync notes: Atlas
      // #16".
      const std::string subject = std::string(kTopics[t % kTopics.size()]) + ": " +
                                  std::string(kProjects[(t / kTopics.size()) % kProjects.size()]) + " #" +
                                  std::to_string(t + 1);
      const std::string prefix = account.id + "_t" + std::to_string(t);
      // Taking off the conversation's whole length puts its last message ten minutes before the
      // hour mark of t, so t = 0 stays newest however many messages each one has.
      const std::int64_t first_at = kNewest - static_cast<std::int64_t>(t) * 3600 - options.messages_per_thread * 600;
      for (int m = 0; m < options.messages_per_thread; ++m) {
        batch.push_back(seed_message(account, prefix, t, m, sender, subject, first_at));
      }
      ++counts.threads;
      // Checked between conversations, so a batch may pass 500 but does not split one: with 3
      // messages each, it is written at 501.
      if (batch.size() >= 500) TW_TRY(store_all(store, batch, counts, options.all_read));
    }
    if (i == 1 && options.long_thread > 0) {
      // The last message falls 40 minutes before kNewest, between conversation 0 (10 minutes) and
      // conversation 1 (70 minutes).
      const std::int64_t first_at = kNewest - 1800 - options.long_thread * 600;
      for (int m = 0; m < options.long_thread; ++m) {
        batch.push_back(seed_message(account, account.id + "_long", 2, m, 11, "Project kickoff: the long thread", first_at));
      }
      ++counts.threads;
    }
    for (int t = 0; i == 1 && t < options.trash_threads; ++t) {
      // Numbering from 100 sets both the age and the traits: t = 2 becomes 102, received 102 hours
      // before kNewest and unread because 102 % 3 == 0.
      const int old = 100 + t;
      const std::string subject = "Deleted: " + std::string(kTopics[old % kTopics.size()]) + " #" + std::to_string(t + 1);
      Message msg = seed_message(account, account.id + "_trash_t" + std::to_string(t), old, 0, old * 7 + i, subject,
                                 kNewest - static_cast<std::int64_t>(old) * 3600);
      msg.folder_id = account.id + "_trash";
      batch.push_back(std::move(msg));
      ++counts.threads;
    }
    if (i == 1 && !options.remote_images.empty()) {
      batch.push_back(pictures_message(account, options.remote_images));
      ++counts.threads;
    }
    // Writes what the 500 check left over, so the next account starts with an empty batch.
    TW_TRY(store_all(store, batch, counts, options.all_read));
  }
  return counts;
}

}  // namespace tidewell::testhost
