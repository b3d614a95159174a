#pragma once
// The mail library's application object, shared (std::shared_ptr) by every command body and
// background task: the store, the search index, the live providers, the channel on which mail
// changes are published, the credential store and the run time the work runs on. Besides
// holding these it answers the small questions several commands share: an account's provider,
// a conversation for the reading pane, the merged inboxes, a folder of a kind, a move target.
//
// Every operation may run on any thread at the same time. Credential-store calls can wait on
// the desktop (an unlock prompt): run them on the run time's blocking pool, never on the UI
// thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/keyring_store.h"
#include "error.h"
#include "providers/provider.h"
#include "records/content.h"
#include "records/events.h"
#include "runtime/broadcast.h"
#include "runtime/runtime.h"
#include "search/index.h"
#include "service/local_changes.h"
#include "service/provider_registry.h"
#include "storage/store.h"

namespace tidewell::service {

inline constexpr std::size_t kMailEventSlots = 1024;

class MailService {
 public:
  // A service with an empty registry and a new event channel of kMailEventSlots slots that has
  // no receiver yet. `runtime` may be null where nothing spawns work through the service.
  MailService(MailStore store, std::shared_ptr<SearchIndex> search_index, KeyringStore keyring,
              std::shared_ptr<runtime::Runtime> runtime);
  MailService(const MailService&) = delete;
  MailService& operator=(const MailService&) = delete;

  const MailStore& store() const { return store_; }
  SearchIndex& search_index() const { return *search_index_; }
  const std::shared_ptr<SearchIndex>& search_index_handle() const { return search_index_; }
  ProviderRegistry& providers() const { return *providers_; }
  const KeyringStore& keyring() const { return keyring_; }
  const std::shared_ptr<runtime::Runtime>& runtime() const { return runtime_; }
  // Local changes made while a sync fetches, and the per-account sync locks.
  LocalChanges& local_changes() const { return *local_changes_; }

  // A receiver of every event published from now on.
  runtime::BroadcastReceiver<MailEvent> subscribe_events() const { return events_.subscribe(); }
  // A copy of the channel's sending end (it keeps the channel open while it lives).
  runtime::BroadcastSender<MailEvent> event_sender() const { return events_; }

  // The account's provider, or nullptr. Never fails.
  std::shared_ptr<providers::MailProvider> provider_for(std::string_view account_id) const;
  // Registers the account's provider, replacing an earlier one. Never fails.
  void register_provider(std::string account_id, std::shared_ptr<providers::MailProvider> provider) const;
  // Removes the account's provider; false when none was registered.
  bool unregister_provider(std::string_view account_id) const;

  // The conversation and its messages, oldest first, for the reading pane: HTML bodies
  // sanitised with remote images blocked, attachment data left out (name, type, size and
  // content id stay). Errors: NotFound "thread {id}"; the store's Storage and Internal errors.
  [[nodiscard]] Result<ThreadDetail> thread_detail(std::string_view thread_id) const;

  // The conversations of every inbox of every account, newest first, at most `limit`. Ties
  // keep the order of account id, then inbox name, then the store's order. Errors: the store's.
  [[nodiscard]] Result<std::vector<ThreadSummary>> all_inboxes_threads(std::size_t limit) const;

  // The account's first stored folder (in name order) of the kind; when it has none, a folder
  // value that is not stored: id "{account_id}_{kind}", name "{kind}", counts 0, no cursor.
  // Errors: the store's.
  [[nodiscard]] Result<Folder> ensure_folder_of_kind(std::string_view account_id, FolderType kind) const;

  // The folder to move an account's messages to: the stored folder of that id when it belongs
  // to the account; else for "{account_id}_archive" or "archive" the account's archive folder
  // (ensure_folder_of_kind), for "{account_id}_trash" or "trash" its trash folder. Errors:
  // NotFound "folder {id}" for any other id, a folder of another account included; the store's.
  [[nodiscard]] Result<Folder> resolve_target_folder(std::string_view account_id,
                                                     std::string_view target_folder_id) const;

  // Publishes the event to every current receiver without waiting. With none, the event is
  // dropped and a debug line says so. Never fails.
  void emit_mail_event(MailEvent event) const;

 private:
  MailStore store_;
  std::shared_ptr<SearchIndex> search_index_;
  std::unique_ptr<ProviderRegistry> providers_;
  std::unique_ptr<LocalChanges> local_changes_;
  runtime::BroadcastSender<MailEvent> events_;
  KeyringStore keyring_;
  std::shared_ptr<runtime::Runtime> runtime_;
};

std::shared_ptr<MailService> mail_service_new(MailStore store, std::shared_ptr<SearchIndex> search_index,
                                              KeyringStore keyring,
                                              std::shared_ptr<runtime::Runtime> runtime = nullptr);

}  // namespace tidewell::service
