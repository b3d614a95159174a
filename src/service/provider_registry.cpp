#include "service/provider_registry.h"

#include <cstdlib>

#include "util/log.h"

namespace tidewell::service {
namespace {

// Nothing inside the registry's critical sections fails short of running out of memory; a lock
// left poisoned means the registry can no longer be trusted, which the process cannot recover.
template <typename T>
T checked(Result<T> result) {
  if (!result) {
    log::error("tidewell_core::service", "provider registry: {}", result.error().message);
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace

std::shared_ptr<providers::MailProvider> ProviderRegistry::get(std::string_view account_id) const {
  return checked(providers_.read([&](const Map& map) -> std::shared_ptr<providers::MailProvider> {
    auto it = map.find(account_id);
    return it == map.end() ? nullptr : it->second;
  }));
}

void ProviderRegistry::set(std::string account_id, std::shared_ptr<providers::MailProvider> provider) {
  // The old provider is released outside the lock: its destructor may take time.
  auto old = checked(providers_.write([&](Map& map) {
    auto& slot = map[std::move(account_id)];
    auto previous = std::move(slot);
    slot = std::move(provider);
    return previous;
  }));
  old.reset();
}

bool ProviderRegistry::remove(std::string_view account_id) {
  auto old = checked(providers_.write([&](Map& map) -> std::shared_ptr<providers::MailProvider> {
    auto it = map.find(account_id);
    if (it == map.end()) return nullptr;
    auto previous = std::move(it->second);
    map.erase(it);
    return previous;
  }));
  return old != nullptr;
}

std::vector<std::string> ProviderRegistry::account_ids() const {
  return checked(providers_.read([](const Map& map) {
    std::vector<std::string> ids;
    for (const auto& [id, provider] : map) ids.push_back(id);
    return ids;
  }));
}

}  // namespace tidewell::service
