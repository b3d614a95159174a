/*
 * Builds the service and passes its calls on: provider look-ups and changes go to the registry,
 * events to the broadcast channel. The registry and the change tracker sit behind pointers, so
 * const methods can still change what they point to, and callers need only a const service.
 */
#include "service/service.h"

#include "util/log.h"

namespace tidewell::service {

MailService::MailService(MailStore store, std::shared_ptr<SearchIndex> search_index, KeyringStore keyring,
                         std::shared_ptr<runtime::Runtime> runtime)
    : store_(std::move(store)),
      search_index_(std::move(search_index)),
      providers_(std::make_unique<ProviderRegistry>()),
      local_changes_(std::make_unique<LocalChanges>()),
      events_(runtime::make_broadcast<MailEvent>(kMailEventSlots).first),  // its first receiver is dropped here
      keyring_(std::move(keyring)),
      runtime_(std::move(runtime)) {}

std::shared_ptr<providers::MailProvider> MailService::provider_for(std::string_view account_id) const {
  // The caller gets shared ownership, so the provider stays usable even if it is unregistered
  // during the call.
  return providers_->get(account_id);
}

void MailService::register_provider(std::string account_id, std::shared_ptr<providers::MailProvider> provider) const {
  providers_->set(std::move(account_id), std::move(provider));
}

bool MailService::unregister_provider(std::string_view account_id) const { return providers_->remove(account_id); }

void MailService::emit_mail_event(MailEvent event) const {
  // A result of zero means that nobody received the event, which is normal without a UI and so is
  // not reported as an error.
  if (events_.send(std::move(event)) == 0) log::debug("tidewell_core::service", "no UI is listening for mail events");
}

std::shared_ptr<MailService> mail_service_new(MailStore store, std::shared_ptr<SearchIndex> search_index,
                                              KeyringStore keyring, std::shared_ptr<runtime::Runtime> runtime) {
  // Built in place, since the service cannot be copied.
  return std::make_shared<MailService>(std::move(store), std::move(search_index), std::move(keyring),
                                       std::move(runtime));
}

}  // namespace tidewell::service
