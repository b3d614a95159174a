#pragma once
// The live providers by account id, behind a reader-writer lock that is held for one lookup,
// insert or removal only (no provider operation runs under it). A provider replaced or removed
// here stays alive until the calls that still hold it finish.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider.h"
#include "util/poison_lock.h"

namespace tidewell::service {

class ProviderRegistry {
 public:
  // The account's provider, or nullptr.
  std::shared_ptr<providers::MailProvider> get(std::string_view account_id) const;
  // Inserts or replaces the account's provider.
  void set(std::string account_id, std::shared_ptr<providers::MailProvider> provider);
  // Removes the account's provider; false when there was none.
  bool remove(std::string_view account_id);
  std::vector<std::string> account_ids() const;  // in byte order

 private:
  using Map = std::map<std::string, std::shared_ptr<providers::MailProvider>, std::less<>>;
  PoisonLock<Map> providers_;
};

}  // namespace tidewell::service
