#pragma once
// A mail.db that holds an account and its mail, and the ways such a file gets damaged on disk:
// its header overwritten, the file cut short, a page inside it overwritten, its accounts table
// gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store_fixture.h"

namespace tidewell::testing {

enum class Damage { Header, Truncated, Inside, NoAccountsTable };

inline const char* damage_name(Damage damage) {
  switch (damage) {
    case Damage::Header:
      return "header overwritten";
    case Damage::Truncated:
      return "cut short";
    case Damage::Inside:
      return "a page inside overwritten";
    case Damage::NoAccountsTable:
      return "no accounts table";
  }
  return "?";
}

// The messages a written store holds.
inline constexpr int kStoredMessages = 14;

// Writes a whole store at `file`: the account "acc" (`email`), its inbox and kStoredMessages
// messages with bodies long enough to fill many pages. The store is closed when this returns.
inline void write_store_with_mail(const std::filesystem::path& file, const std::string& email) {
  auto store = open_mail_store(file);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE(store->upsert_account(imap_account("acc", email)));
  ASSERT_TRUE(store->upsert_folder(folder("acc-inbox", "acc", "INBOX", FolderType::Inbox)));
  for (int i = 0; i < kStoredMessages; ++i) {
    Message m = message("m" + std::to_string(i), "acc", "acc-inbox", i);
    m.body_text = std::string(6000, static_cast<char>('a' + i));
    ASSERT_TRUE(store->store_message(m));
  }
}

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void damage_store(const std::filesystem::path& file, Damage damage) {
  switch (damage) {
    case Damage::Header: {
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.write(std::string(100, '\x5a').data(), 100);
      break;
    }
    case Damage::Truncated:
      std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
      break;
    case Damage::Inside: {
      // A whole page in the middle of the file: the first pages, with the list of tables, read
      // as before.
      constexpr std::uintmax_t kPage = 4096;
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 2 / kPage * kPage));
      out.write(std::string(kPage, '\x5a').data(), kPage);
      break;
    }
    case Damage::NoAccountsTable:
      RawDb(file).exec("PRAGMA foreign_keys = OFF; DROP TABLE accounts;");
      break;
  }
}

}  // namespace tidewell::testing
