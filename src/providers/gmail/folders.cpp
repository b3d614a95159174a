#include "providers/gmail/codec.h"
#include "providers/gmail/labels.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"
#include "util/log.h"

namespace tidewell::gmail {
namespace {

// One label's counts (labels.get). Errors: Network when nothing comes back, "Gmail label {id}
// failed: HTTP {status} - {body}", or a body that is not JSON; the token renewal's.
Result<LabelCounts> fetch_label_counts(const GmailClient& client, std::string& token, std::string_view label_id) {
  TW_TRY_ASSIGN(net::HttpResponse response, client.get(label_path(label_id), token));
  if (!response.success()) {
    return fail(ErrorKind::Network,
                "Gmail label " + std::string(label_id) + " failed: " + http_failure_detail(response));
  }
  return decode_label_counts(response.body);
}

}  // namespace

Result<std::vector<Folder>> sync_labels(const GmailClient& client, std::string_view account_id,
                                        const RunConcurrently& run) {
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.get("labels", token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail sync labels failed: " + http_failure_detail(response));
  }
  TW_TRY_ASSIGN(std::vector<Folder> folders, decode_label_list(response.body, account_id));

  // Every folder but the synthetic Archive (last) stands for a label; one without an id names
  // none ("labels/" would be the list again).
  std::vector<std::pair<Folder*, std::string>> labelled;
  for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
    std::string label = label_for_folder(folders[i]);
    if (!label.empty()) labelled.emplace_back(&folders[i], std::move(label));
  }
  for_each_in_flight(labelled.size(), token, run, [&](std::size_t i, std::string& worker_token) {
    auto& [folder, label] = labelled[i];
    auto counts = fetch_label_counts(client, worker_token, label);
    if (!counts) {
      // The folder list stands without them: the counts come right with the next sync.
      log::warn(kLogTarget, "Gmail label {} counts left at 0: {}", label, mail_error_display(counts.error()));
      return;
    }
    folder->total_count = counts->total;
    folder->unread_count = counts->unread;
  });
  return folders;
}

}  // namespace tidewell::gmail
