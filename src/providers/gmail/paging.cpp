#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "net/form.h"
#include "providers/gmail/codec.h"
#include "providers/gmail/labels.h"
#include "providers/gmail/operations.h"
#include "providers/gmail/paths.h"
#include "util/log.h"

namespace tidewell::gmail {

Result<Message> fetch_message(const GmailClient& client, std::string& token, std::string_view account_id,
                              std::string_view message_id) {
  TW_TRY_ASSIGN(net::HttpResponse response, client.get(message_path(message_id), token));
  if (!response.success()) {
    return fail(ErrorKind::Network,
                "Failed to fetch Gmail message " + std::string(message_id) + ": " + http_failure_detail(response));
  }
  return decode_message(response.body, message_id, account_id);
}

void run_on_threads(std::vector<std::function<void()>> tasks) {
  std::vector<std::jthread> threads;
  threads.reserve(tasks.size());
  for (auto& task : tasks) threads.emplace_back(std::move(task));
}

void for_each_in_flight(std::size_t count, const std::string& token, const RunConcurrently& run,
                        const std::function<void(std::size_t i, std::string& token)>& each) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    std::string worker_token = token;
    for (std::size_t i = next++; i < count; i = next++) each(i, worker_token);
  };
  std::size_t workers = std::min(kFetchesInFlight, count);
  if (workers > 0) run(std::vector<std::function<void()>>(workers, worker));
}

std::string list_query(std::string_view account_id, std::string_view folder_id,
                       const std::optional<std::string>& cursor) {
  net::FormPairs pairs{{"maxResults", std::to_string(kPageSize)}};
  std::string key = label_for_folder_id(account_id, folder_id);
  if (key == kArchiveKey) {
    pairs.emplace_back("q", "-in:inbox -in:spam -in:trash -in:sent -in:drafts");
  } else if (key != "ALL" && !key.empty()) {
    pairs.emplace_back("labelIds", key);
    // Gmail leaves SPAM and TRASH out of every list that does not ask for them, even one asked
    // for by their own label.
    if (key == kTrashLabel || key == kSpamLabel) pairs.emplace_back("includeSpamTrash", "true");
  }
  if (cursor && !cursor->empty()) pairs.emplace_back("pageToken", *cursor);
  return net::form_encode_pairs(pairs);
}

namespace {

constexpr int kNotFound = 404;

// One listed message and its arrival: none when it went away since the list was made (404) or its
// answer cannot be read (each logged, and left out: trying again would not help); or why it
// could not be fetched now (a busy Gmail that stayed busy, a server or transport failure), which
// keeps the page from being whole.
Result<std::optional<ListedMessage>> fetch_listed(const GmailClient& client, std::string& token,
                                            std::string_view account_id, const std::string& id) {
  TW_TRY_ASSIGN(net::HttpResponse response, client.get(message_path(id), token));
  if (!response.success()) {
    MailError failed{ErrorKind::Network, "Failed to fetch Gmail message " + id + ": " + http_failure_detail(response)};
    if (response.status != kNotFound) return std::unexpected(std::move(failed));
    log::warn(kLogTarget, "Gmail message {} left out of the page: {}", id, mail_error_display(failed));
    return std::optional<ListedMessage>{};
  }
  auto message = decode_listed_message(response.body, id, account_id);
  if (!message) {
    // The error texts name the message, never the token.
    log::warn(kLogTarget, "Gmail message {} left out of the page: {}", id, mail_error_display(message.error()));
    return std::optional<ListedMessage>{};
  }
  return std::optional<ListedMessage>(std::move(*message));
}

}  // namespace

Result<ListedPage> list_messages(const GmailClient& client, std::string_view account_id, std::string_view folder_id,
                                 const std::optional<std::string>& cursor, const RunConcurrently& run) {
  // One token serves the list and every fetch of the page.
  TW_TRY_ASSIGN(std::string token, client.access_token());
  TW_TRY_ASSIGN(net::HttpResponse response, client.get("messages?" + list_query(account_id, folder_id, cursor), token));
  if (!response.success()) {
    return fail(ErrorKind::Network, "Gmail list messages failed: " + http_failure_detail(response));
  }
  TW_TRY_ASSIGN(MessageIdPage listed, decode_message_list(response.body, kPageSize));

  ListedPage page;
  page.next_cursor = std::move(listed.next_cursor);
  std::mutex done;  // guards what follows, filled in the order the fetches finish
  std::optional<MailError> unfetched;
  std::size_t answered = 0;
  for_each_in_flight(listed.ids.size(), token, run, [&](std::size_t i, std::string& worker_token) {
    {
      // Once the page cannot be whole, the rest would only spend the quota of a busy Gmail.
      std::lock_guard lock(done);
      if (unfetched) return;
    }
    auto message = fetch_listed(client, worker_token, account_id, listed.ids[i]);
    std::lock_guard lock(done);
    ++answered;
    if (!message) {
      if (!unfetched) unfetched = std::move(message.error());
      return;
    }
    if (!*message) return;
    const std::optional<Timestamp>& arrival = (*message)->arrival;
    if (arrival && (!page.oldest_arrival || *arrival < *page.oldest_arrival)) page.oldest_arrival = arrival;
    page.messages.push_back(std::move((*message)->message));
  });
  // A page without one of its messages is not the folder as it stands: the sync must not take
  // it for done. A worker that ended early leaves its messages unanswered, which is the same.
  if (unfetched) return std::unexpected(std::move(*unfetched));
  if (answered < listed.ids.size()) {
    return fail(ErrorKind::Network, "Gmail messages of the page were not all fetched");
  }
  std::stable_sort(page.messages.begin(), page.messages.end(),
                   [](const Message& a, const Message& b) { return a.received_at > b.received_at; });
  page.listed_ids = std::move(listed.ids);
  return page;
}

}  // namespace tidewell::gmail
