/*
 * Runs an account's mail operations over IMAP and SMTP as jobs on the runtime's blocking pool,
 * while the caller waits for the result. IMAP work goes through in_session, which resolves the
 * password, connects, runs the given function and logs out. Between calls the provider keeps
 * folder snapshots, the probes of the last listing and stored counts under state_mutex_, which is
 * released before a job starts. sync_folders leaves probes, sync_messages uses them up to skip a
 * fetch, and run_action drops them because it changes mailboxes.
 */
#include "providers/imap/imap_smtp_provider.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "providers/imap/reading.h"
#include "providers/imap/smtp_send.h"
#include "util/log.h"

namespace tidewell::providers {
namespace {

// The limit given to imap_sync_folder. A remembered page with at least this many messages counts
// as full there, so messages older than its oldest are left out of the comparison.
constexpr std::uint32_t kPageSize = 50;

// The id is the account id, an underscore and the key: account "a1" with "trash" gives "a1_trash".
// The sync code works out the mailbox from the key in that id, so a key has to be a name
// folder_type_from_name knows.
Folder fixed_folder(const std::string& account_id, std::string_view key, std::string_view name, FolderType type) {
  Folder folder;
  folder.id = fmt::format("{}_{}", account_id, key);
  folder.account_id = account_id;
  folder.name = std::string(name);
  folder.folder_type = type;
  return folder;
}

// The folders an IMAP account shows, inbox first.
std::vector<Folder> fixed_folders(const std::string& account_id) {
  // The inbox has to stay at index 0, because sync_folders writes the inbox counts to folders[0].
  // The order is also the one in which locate_message_ids lists the places of a message.
  return {
      fixed_folder(account_id, "inbox", "INBOX", FolderType::Inbox),
      fixed_folder(account_id, "sent", "Sent", FolderType::Sent),
      fixed_folder(account_id, "drafts", "Drafts", FolderType::Drafts),
      fixed_folder(account_id, "archive", "Archive", FolderType::Archive),
      fixed_folder(account_id, "trash", "Trash", FolderType::Trash),
  };
}

}  // namespace

Result<std::shared_ptr<ImapSmtpProvider>> ImapSmtpProvider::create(const Account& account,
                                                                   std::shared_ptr<runtime::Runtime> runtime,
                                                                   ImapProviderOptions options) {
  // Null when the account holds another kind of auth configuration; checking here means the
  // constructor is given a real one.
  const auto* config = std::get_if<ImapSmtpConfig>(&account.auth_config);
  if (!config) return fail(ErrorKind::Authentication, "IMAP/SMTP provider requires host and credential configuration");
  return std::make_shared<ImapSmtpProvider>(account.id, *config, std::move(runtime), std::move(options));
}

ImapSmtpProvider::ImapSmtpProvider(std::string account_id, ImapSmtpConfig config,
                                   std::shared_ptr<runtime::Runtime> runtime, ImapProviderOptions options)
    : account_id_(std::move(account_id)),
      config_(std::move(config)),
      runtime_(std::move(runtime)),
      options_(std::move(options)) {}

std::optional<std::string> resolve_imap_password(const std::string& account_id, const ImapSmtpConfig& config,
                                                 const std::function<KeyringStore()>& open_keyring) {
  // A password in the configuration wins, unless it is empty or equals kSecretMarker; then the
  // credential store is asked, so the store is not opened when the configuration suffices.
  if (config.password && !config.password->empty() && *config.password != kSecretMarker) return config.password;
  KeyringStore store = open_keyring ? open_keyring() : keyring_store_new();
  auto secrets = load_account_secrets(store, account_id);
  // The password is kept in the access_token field. A failed read, a missing entry and an empty
  // token all end in nullopt, so callers cannot tell them apart.
  if (secrets && *secrets && !(*secrets)->access_token.empty()) return (*secrets)->access_token;
  return std::nullopt;
}

std::optional<std::string> ImapSmtpProvider::resolve_password() const {
  return resolve_imap_password(account_id_, config_, options_.open_keyring);
}

// Opens a new session for each call and blocks until the work is done. The work runs on a pool
// thread, so it must not refer to locals that could go away or take a lock its caller holds.
// Without a password the login is still tried, with an empty one, and the error of imap_connect is
// what the caller gets.
template <typename T>
Result<T> ImapSmtpProvider::in_session(std::function<Result<T>(imap::Session&)> work) const {
  // Everything the blocking work uses is its own copy: the caller's values may go away first.
  auto job = [config = config_, options = options_, account_id = account_id_, work = std::move(work)]() -> Result<T> {
    // The credential store is asked here, on the blocking pool, never on the task threads.
    std::string password = resolve_imap_password(account_id, config, options.open_keyring).value_or("");
    log::debug(imap::kLogTarget, "IMAP session of {}: connecting to {}:{}", account_id, config.imap_host,
               config.imap_port);
    auto session = imap::imap_connect(config, password, options.session);
    if (!session) {
      log::debug(imap::kLogTarget, "IMAP session of {}: {}", account_id, mail_error_display(session.error()));
      return std::unexpected(std::move(session.error()));
    }
    log::debug(imap::kLogTarget, "IMAP session of {}: logged in", account_id);
    // Held in a local rather than returned at once, so that the logout also follows work that
    // answered an error.
    Result<T> result = work(*session);
    imap::imap_logout(*session);
    log::debug(imap::kLogTarget, "IMAP session of {}: closed", account_id);
    return result;
  };
  return runtime::flatten(runtime_->spawn_blocking(std::move(job)).join());
}

// Carries the CA file and the inactivity limit of the IMAP session over to SMTP, so one set of
// options governs both connections.
imap::SmtpOptions ImapSmtpProvider::smtp_options() const {
  imap::SmtpOptions smtp;
  smtp.extra_ca_file = options_.session.extra_ca_file;
  smtp.inactivity_limit = options_.session.inactivity_limit;
  return smtp;
}

// SMTP is tried first and IMAP only when SMTP accepted. A false answer comes from the SMTP check
// alone; trouble with IMAP comes back as an error.
Result<bool> ImapSmtpProvider::test_connection() {
  if (config_.imap_host.empty() || config_.smtp_host.empty()) {
    return fail(ErrorKind::Validation, "Hostnames cannot be empty");
  }
  // The SMTP check blocks on the network and reads the credential store: off the task threads.
  auto smtp_check = [config = config_, account_id = account_id_, open = options_.open_keyring,
                     smtp = smtp_options()]() -> Result<bool> {
    auto password = resolve_imap_password(account_id, config, open);
    // A view into `password`, which therefore has to outlive the SMTP call. It stays unset when no
    // password was found, unlike the empty string an IMAP login gets.
    std::optional<std::string_view> secret;
    if (password) secret = *password;
    return imap::smtp_test_connection(config, secret, smtp);
  };
  TW_TRY_ASSIGN(bool accepted, runtime::flatten(runtime_->spawn_blocking(std::move(smtp_check)).join()));
  if (!accepted) return false;
  return test_imap_connection();
}

// The message is captured by value along with the configuration, so the job does not depend on the
// caller's object.
Result<std::string> ImapSmtpProvider::send_message(const OutgoingMessage& message) {
  auto send = [config = config_, account_id = account_id_, open = options_.open_keyring, smtp = smtp_options(),
               message]() -> Result<std::string> {
    auto password = resolve_imap_password(account_id, config, open);
    std::optional<std::string_view> secret;
    if (password) secret = *password;
    return imap::smtp_send_message(config, secret, message, smtp);
  };
  return runtime::flatten(runtime_->spawn_blocking(std::move(send)).join());
}

Result<bool> ImapSmtpProvider::test_imap_connection() const {
  // Connecting and logging in are the whole test: reaching this function already means success,
  // and a failure before it is returned as the error.
  return in_session<bool>([](imap::Session&) -> Result<bool> { return true; });
}

Result<std::vector<Folder>> ImapSmtpProvider::sync_folders() {
  std::vector<Folder> folders = fixed_folders(account_id_);
  // The folders whose last sync can be compared are looked at in this session: the sync that
  // follows opens a session only for those whose mailbox changed. What an earlier listing saw is
  // dropped first, so that no later page is skipped on an old look.
  std::vector<std::string> known;
  // Compared again after the listing, to notice an action that began while the lock was not held.
  std::uint64_t actions_before = 0;
  {
    std::lock_guard lock(state_mutex_);
    probes_.clear();
    actions_before = actions_begun_;
    // An action under way may change a mailbox after its look: then none is taken.
    for (const Folder& folder : folders) {
      // Only folders with a snapshot are worth a probe, since unchanged_since needs both. An empty
      // list makes imap_probe_folders return without sending a command.
      if (actions_running_ == 0 && snapshots_.contains(folder.id)) known.push_back(folder.id);
    }
  }
  struct Listing {
    imap::InboxStatus inbox;
    imap::FolderProbes probes;
  };
  TW_TRY_ASSIGN(auto listing, in_session<Listing>([known = std::move(known)](imap::Session& s) -> Result<Listing> {
                  Listing out;
                  // A failed probe only leaves folders out, while a failed inbox status fails the
                  // whole listing.
                  out.probes = imap::imap_probe_folders(s, known);
                  TW_TRY_ASSIGN(out.inbox, imap::imap_inbox_status(s));
                  return out;
                }));
  {
    std::lock_guard lock(state_mutex_);
    // Counting begun actions also catches one that started and finished during the listing, which
    // actions_running_ would show as 0 again. With 4 before and 5 now, the probes may predate the
    // change and are dropped.
    if (actions_begun_ == actions_before) probes_ = std::move(listing.probes);
  }
  // Only the inbox gets counts from the server; the other folders keep the defaults of Folder.
  folders[0].total_count = listing.inbox.total;
  folders[0].unread_count = listing.inbox.unread;
  return folders;
}

// The cursor argument is ignored: a sync is always about the newest page, and what to fetch is
// decided from the snapshot, the stored count and the probe.
Result<MessagePage> ImapSmtpProvider::sync_messages(const std::string& folder_id, const std::optional<std::string>&) {
  std::optional<imap::MailboxSnapshot> last;
  bool unchanged = false;
  {
    std::lock_guard lock(state_mutex_);
    if (auto known = snapshots_.find(folder_id); known != snapshots_.end()) last = known->second;
    // A store that lacks messages of the last page (or keeps more than a whole one) is not
    // brought right by the marks alone: the page is fetched whole, however unchanged the mailbox.
    if (auto stored = stored_counts_.extract(folder_id); stored && last && !imap::store_agrees(*last, stored.mapped())) {
      log::info(imap::kLogTarget, "Folder {} holds {} stored messages where its last page saw {}: fetched again",
                folder_id, stored.mapped(), last->kept);
      // Clearing it disables the probe below and passes null to imap_sync_folder, which then
      // fetches the page. For example, a whole page with 30 kept and 28 stored ends here, while a
      // partial page with 50 kept and 200 stored does not.
      last.reset();
    }
    // A look serves one page only: the next sync of the folder needs a newer one.
    if (auto probe = probes_.extract(folder_id); probe && last) unchanged = imap::unchanged_since(*last, probe.mapped());
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (unchanged) {
    log::debug(imap::kLogTarget, "Folder {} did not change on IMAP {}:{}", folder_id, config_.imap_host,
               config_.imap_port);
    // An empty page here means nothing to update, not an empty folder; it carries no coverage, and
    // the snapshot stays for the next comparison.
    return MessagePage{{}, fmt::format("cursor_{}", ms), {}};
  }
  // An error returns here before snapshots_ is touched, so the next sync can still compare with
  // the last good page. The pointer refers to the lambda's own copy of `last`.
  TW_TRY_ASSIGN(auto sync, in_session<imap::FolderSync>([account_id = account_id_, folder_id, last](imap::Session& s) {
                  return imap::imap_sync_folder(s, account_id, folder_id, kPageSize, last ? &*last : nullptr);
                }));
  {
    std::lock_guard lock(state_mutex_);
    // A sync that brought only marks also returns a snapshot, with those marks applied to its
    // page. Without one the old entry has to go, so that the next sync fetches the page.
    if (sync.snapshot) {
      snapshots_.insert_or_assign(folder_id, std::move(*sync.snapshot));
    } else {
      snapshots_.erase(folder_id);
    }
  }
  log::info(imap::kLogTarget, "Fetched {} live messages from IMAP {}:{} for folder {}", sync.messages.size(),
            config_.imap_host, config_.imap_port, folder_id);
  if (!sync.marks.empty()) log::debug(imap::kLogTarget, "{} marks changed in folder {}", sync.marks.size(), folder_id);
  return MessagePage{std::move(sync.messages), fmt::format("cursor_{}", ms), std::move(sync.marks),
                     std::move(sync.coverage)};
}

// The count serves the next sync_messages of this folder, which removes it; a newer count replaces
// an unused one.
void ImapSmtpProvider::note_stored_count(const std::string& folder_id, std::size_t count) {
  std::lock_guard lock(state_mutex_);
  stored_counts_.insert_or_assign(folder_id, count);
}

Result<MoveReceipt> ImapSmtpProvider::run_action(std::span<const Message> messages, const Folder& folder,
                                          imap::ImapAction action) {
  {
    std::lock_guard lock(state_mutex_);
    // Probes taken before the action no longer describe the mailbox. The two counters cover
    // listings that overlap it: actions_begun_ makes one already running discard its probes, and
    // actions_running_ keeps a new one from taking them.
    probes_.clear();
    ++actions_begun_;
    ++actions_running_;
  }
  std::vector<Message> copies(messages.begin(), messages.end());
  auto done = in_session<MoveReceipt>([copies = std::move(copies), folder, action](imap::Session& s) {
    return imap::imap_apply_action(s, copies, folder, action);
  });
  // The result is not unpacked before this point, because an early return on error would leave
  // actions_running_ above 0 and stop all later probing.
  std::lock_guard lock(state_mutex_);
  --actions_running_;
  return done;
}

Result<std::optional<MessagePlaces>> ImapSmtpProvider::locate_message_ids(std::span<const std::string> message_ids) {
  const std::vector<Folder> folders = fixed_folders(account_id_);
  std::vector<FolderType> kinds;
  for (const Folder& folder : folders) kinds.push_back(folder.folder_type);
  std::vector<std::string> wanted(message_ids.begin(), message_ids.end());
  using Found = std::map<std::string, std::vector<FolderType>>;
  auto look = [wanted = std::move(wanted), kinds = std::move(kinds)](imap::Session& s) {
    return imap::imap_locate_message_ids(s, wanted, kinds);
  };
  TW_TRY_ASSIGN(Found found, in_session<Found>(look));
  MessagePlaces out;
  // Turns folder kinds back into our folder ids: a message found in Inbox and Archive of account
  // "a1" gets "a1_inbox" and "a1_archive". An identity found nowhere has no entry.
  for (const auto& [message_id, where] : found) {
    for (FolderType kind : where) {
      auto folder = std::ranges::find(folders, kind, &Folder::folder_type);
      if (folder != folders.end()) out[message_id].push_back(folder->id);
    }
  }
  return std::optional(std::move(out));
}

Result<std::optional<std::vector<std::string>>> ImapSmtpProvider::find_copies(const Folder& folder,
                                                                            const std::string& message_id_header) {
  using Ids = std::vector<std::string>;
  TW_TRY_ASSIGN(Ids ids, in_session<Ids>([folder, message_id_header](imap::Session& s) {
                  return imap::imap_find_copies(s, folder, message_id_header);
                }));
  // The optional is always set, so an empty list means that no copy was found.
  return std::optional(std::move(ids));
}

Result<void> ImapSmtpProvider::move_messages(std::span<const Message> messages, const Folder& source,
                                             const Folder& target) {
  // With no copies named, the messages are looked up in the source as usual; the receipt is
  // discarded.
  TW_TRY(move_naming_copies(messages, source, target, {}));
  return {};
}

Result<MoveReceipt> ImapSmtpProvider::move_naming_copies(std::span<const Message> messages, const Folder& source,
                                                         const Folder& target,
                                                         std::span<const std::optional<MovedCopies>> copies) {
  // Only the target's folder type reaches the server code, not its id. `copies` has to be empty or
  // match `messages` one to one.
  return run_action(messages, source, imap::MoveAction{target.folder_type, {copies.begin(), copies.end()}});
}

Result<void> ImapSmtpProvider::delete_messages(std::span<const Message> messages, const Folder& folder) {
  TW_TRY(run_action(messages, folder, imap::DeleteAction{}));
  return {};
}

Result<void> ImapSmtpProvider::update_flags(std::span<const Message> messages, const Folder& folder,
                                            std::optional<bool> is_read, std::optional<bool> is_flagged) {
  // An unset flag stays unset in the action, which keeps it distinct from false.
  TW_TRY(run_action(messages, folder, imap::FlagsAction{is_read, is_flagged}));
  return {};
}

}  // namespace tidewell::providers
