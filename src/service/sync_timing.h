#pragma once
// Where an account sync spends its time, for measurements: the same run as sync_account with the
// time of each kind of work added up as it goes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "error.h"
#include "service/service.h"

namespace tidewell::service {

struct SyncTimings {
  std::chrono::nanoseconds network{0};  // the provider's folder list and message pages
  std::chrono::nanoseconds store{0};    // every MailStore call of the run
  std::chrono::nanoseconds index{0};    // index_message
};

// sync_account, adding the run's times to `timings` (which may be null).
[[nodiscard]] Result<std::uint64_t> sync_account_timed(const std::shared_ptr<MailService>& service,
                                                       std::string_view account_id, SyncTimings* timings);

}  // namespace tidewell::service
