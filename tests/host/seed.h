#pragma once
// A mailbox for page and command tests: accounts with the usual folders and conversations of
// made-up but plausible mail (senders, subjects, text and HTML bodies, some attachments),
// written through the store as a sync would. The same options always give the same mail.
#include <cstdint>
#include <string>

#include "error.h"
#include "storage/store.h"

namespace tidewell::testhost {

struct SeedOptions {
  int accounts = 2;
  int threads = 20;              // conversations in each account's inbox
  int messages_per_thread = 1;
  int long_thread = 0;           // when > 0, one more conversation of this many messages (first inbox)
  int trash_threads = 0;         // conversations in the first account's trash
  bool all_read = false;         // every message read, whatever its conversation's number says
  std::string remote_images{};   // when set (an origin such as "http://127.0.0.1:8080"), one more
                                 // conversation whose HTML asks that origin for pictures (first inbox)
};

struct SeedCounts {
  int accounts = 0;
  int folders = 0;
  int threads = 0;
  int messages = 0;
};

// Account i (from 1) has the id "acc_{i}" and the folders "acc_{i}_{inbox,sent,drafts,archive,
// trash,starred,projects}". Message m of conversation t of account i has the id
// "acc_{i}_t{t}_m{m}", the long conversation's messages "acc_1_long_m{m}". Conversation t is
// received t hours before 2026-01-01 (t = 0 newest), unread when t % 3 == 0, flagged when
// t % 7 == 0, with an attachment on its first message when t % 4 == 1 and an HTML body when t
// is even; every body ends with "Kind regards". The remote-picture conversation's message is
// "acc_1_pictures_m0" ("Photos from the offsite", unread, newest of all); its HTML asks for
// ORIGIN/img/photo.gif with <img src>, ORIGIN/img/srcset.gif with srcset, and a CSS background
// and a web font under ORIGIN/css/. The trash conversations' messages are "acc_1_trash_t{T}_m0",
// received like inbox conversation 100 + T. Errors: the store's.
[[nodiscard]] Result<SeedCounts> seed_store(const MailStore& store, const SeedOptions& options);

}  // namespace tidewell::testhost
