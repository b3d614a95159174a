// The commands with which the page reads what the mail service holds (accounts, folders,
// threads, thread, search) and leaves the program for a link (open_link). All run inline on
// the UI thread and change nothing that is stored.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "commands/command_table.h"
#include "commands/open_in_browser.h"
#include "records/command_args.h"
#include "records/json.h"
#include "search/search.h"

namespace tidewell::desktop {
namespace {

// The page never asks for more than the default; an explicit limit is capped so that one call
// cannot hold the window for long.
constexpr std::uint64_t kThreadsDefault = 500;
constexpr std::uint64_t kThreadsMax = 5'000;
constexpr std::uint64_t kSearchDefault = 200;
constexpr std::uint64_t kSearchMax = 1'000;

// The caller's number, capped at `most`, or `fallback` when none was given. For threads, no limit
// gives 500, 200 stays 200 and 9000 becomes 5000; an explicit 0 stays 0 and does not mean the
// default.
std::uint64_t effective_limit(const std::optional<std::uint64_t>& asked, std::uint64_t fallback,
                              std::uint64_t most) {
  return asked ? std::min(*asked, most) : fallback;
}

// The view points into the caller's string, so `text` must outlive every use of the result. The
// callers here pass an optional held in a local variable; a temporary kept past its statement
// would leave the view dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Takes no arguments. Stored accounts are reduced to summaries before they are written, so the
// page gets the summary's fields and not the whole Account record.
CommandOutcome accounts(const CommandArgs&, const CommandContext& context) {
  auto listed = context.state.mail->store().list_accounts();
  if (!listed) return command_failure(listed.error());
  std::vector<AccountSummary> summaries;
  summaries.reserve(listed->size());
  for (const Account& account : *listed) summaries.push_back(account_summary(account));
  return write_accounts_json(summaries);
}

// The reader's result has two layers: the outer one fails when the argument cannot be read, the
// inner one is empty when no account was named. An empty one is passed to the store as nullopt.
CommandOutcome folders(const CommandArgs& args, const CommandContext& context) {
  auto account_id = deserialize_optional_text(args.command, "accountId", args.json);
  if (!account_id) return std::unexpected(account_id.error());
  auto listed = context.state.mail->store().list_folders(view_of(*account_id));
  if (!listed) return command_failure(listed.error());
  return write_folders_json(*listed);
}

CommandOutcome threads(const CommandArgs& args, const CommandContext& context) {
  auto folder_id = deserialize_optional_text(args.command, "folderId", args.json);
  if (!folder_id) return std::unexpected(folder_id.error());
  auto account_id = deserialize_optional_text(args.command, "accountId", args.json);
  if (!account_id) return std::unexpected(account_id.error());
  auto limit = deserialize_optional_limit(args.command, "limit", args.json);
  if (!limit) return std::unexpected(limit.error());

  // The cap also keeps the later cast to a signed 64-bit integer exact, as the count is at most
  // 5000.
  const std::uint64_t count = effective_limit(*limit, kThreadsDefault, kThreadsMax);
  const service::MailService& mail = *context.state.mail;
  // Only a call with neither folder nor account gets the combined inbox list from the service.
  // Either one alone is enough to ask the store instead, with the other passed as nullopt.
  auto listed = !*folder_id && !*account_id
                    ? mail.all_inboxes_threads(count)
                    : mail.store().list_threads(view_of(*folder_id), view_of(*account_id),
                                                static_cast<std::int64_t>(count), 0);
  if (!listed) return command_failure(listed.error());
  return write_threads_json(*listed);
}

CommandOutcome thread(const CommandArgs& args, const CommandContext& context) {
  auto id = deserialize_text(args.command, "id", args.json);
  if (!id) return std::unexpected(id.error());
  auto detail = context.state.mail->thread_detail(*id);
  if (!detail) return command_failure(detail.error());
  return thread_detail_to_json(*detail);
}

CommandOutcome search(const CommandArgs& args, const CommandContext& context) {
  auto query = deserialize_text(args.command, "q", args.json);
  if (!query) return std::unexpected(query.error());
  auto limit = deserialize_optional_limit(args.command, "limit", args.json);
  if (!limit) return std::unexpected(limit.error());
  // The search has no failure branch of its own: once the arguments are read, the call is answered
  // with whatever hits came back.
  const auto hits = run_search(context.state.mail->search_index(), *query,
                               effective_limit(*limit, kSearchDefault, kSearchMax));
  return write_search_hits_json(hits);
}

CommandOutcome open_link(const CommandArgs& args, const CommandContext& context) {
  auto url = deserialize_text(args.command, "url", args.json);
  if (!url) return std::unexpected(url.error());
  // This test must stay ahead of open_in_browser, which hands on any URL without looking at it. A
  // file link is turned down here, and so is a mailto link whose query has the key "attach".
  if (!link_may_be_opened(*url)) return std::unexpected(std::string("Only web and mailto links can be opened"));
  if (auto opened = open_in_browser(context.desktop, *url); !opened) return command_failure(opened.error());
  return std::string("null");
}

}  // namespace

// The names must match the page's calls exactly, and adding a name twice silently replaces the
// earlier entry. As these bodies hold the UI thread while they run, slow work does not belong in
// them.
void add_reading_commands(CommandTable& table) {
  table.add("accounts", CommandRuns::Inline, &accounts);
  table.add("folders", CommandRuns::Inline, &folders);
  table.add("threads", CommandRuns::Inline, &threads);
  table.add("thread", CommandRuns::Inline, &thread);
  table.add("search", CommandRuns::Inline, &search);
  table.add("open_link", CommandRuns::Inline, &open_link);
}

}  // namespace tidewell::desktop
