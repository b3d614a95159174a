#pragma once
// A deterministic synthetic mailbox for benchmarks: the same options always give the same
// messages, byte for byte, on every machine (no std distributions, no clocks, no hashing of
// pointers).
//
// Shape of the corpus:
// - `accounts` accounts ("acc_gmail_1", "acc_outlook_2", "acc_imapsmtp_3", ...), each with
//   `folders_per_account` folders (inbox, sent, drafts, archive, spam, trash, then custom ones);
//   folder ids are "{account_id}_{key}".
// - About 40 % of the messages reply to an earlier message of the same account: they carry
//   In-Reply-To and References, "Re: " before the root subject, a later time and a quoted body.
// - Words follow a Zipf-like law over a vocabulary whose head is common English ("the", "and",
//   ...) and whose long tail is made-up words, so there are very common and very rare words;
//   bodies also hold numbers, versions ("2.1"), codes ("q3-report") and the odd address or
//   accented word.
// - Senders and recipients come from a pool of people with first and last names (a few with
//   accents); about 1 in 8 has no display name.
// - About 30 % are unread, 5 % flagged, 15 % have 1-3 attachments (file names only, no data).
// - received_at spreads over the two years before 2024-06-01.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/content.h"

namespace tidewell::bench {

struct CorpusOptions {
  std::size_t messages = 10'000;
  std::uint64_t seed = 1;
  std::size_t accounts = 3;
  std::size_t folders_per_account = 10;
  // Fill thread_id with the conversation's id; when false it stays empty (the store then
  // threads the messages from their reply headers).
  bool thread_ids = false;
};

// The account ids, in order.
std::vector<std::string> synthetic_account_ids(const CorpusOptions& options);
// Every folder of every account (counts 0, no cursor).
std::vector<Folder> synthetic_folders(const CorpusOptions& options);
// `options.messages` messages in arrival order (a reply always comes after its parent).
std::vector<Message> synthetic_messages(const CorpusOptions& options);

}  // namespace tidewell::bench
