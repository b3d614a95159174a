// The start-up rebuild writes messages it read a moment earlier while the ordinary updates go on:
// during a pass its writes never undo what those updates did since the pass began. Each case
// plays one fixed order: the pass begins, the rebuild reads "m", the updates land, the rebuild
// writes what it read.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "search/index.h"
#include "search/message_builder.h"
#include "search/search.h"

namespace tidewell {
namespace {

using testing::MessageBuilder;
using Ids = std::vector<std::string>;

constexpr const char* kInbox = "acc_gmail_1_inbox";
constexpr const char* kArchive = "acc_gmail_1_archive";

// "m" as the rebuild read it from the store: unread, unflagged, in the inbox.
Message read_by_rebuild() { return MessageBuilder("m").subject("Stale subject").unread().folder(kInbox).at(10); }

Ids hits(const SearchIndex& index, const std::string& query) {
  Ids out;
  for (const SearchHit& h : run_search(index, query, 10)) out.push_back(h.message_id);
  return out;
}

struct Expected {
  bool indexed;
  std::string subject;
  bool unread = false;
  bool flagged = false;
  std::string folder = kInbox;
};

TEST(SearchIndexRebuildPass, TheRebuildsWriteKeepsWhatLaterUpdatesDid) {
  struct Case {
    const char* name;
    bool indexed_before_pass;  // a sync had indexed "m" before the rebuild began
    std::function<void(SearchIndex&)> updates;
    Expected expected;
  };
  const Case cases[] = {
      {"deleted for good", false, [](SearchIndex& i) { search_remove(i, "m"); }, {false, ""}},
      {"deleted after an earlier sync indexed it", true, [](SearchIndex& i) { search_remove(i, "m"); }, {false, ""}},
      {"stored again by a sync",
       false,
       [](SearchIndex& i) { index_message(i, MessageBuilder("m").subject("Fresh subject").folder(kInbox).at(10)); },
       {true, "Fresh subject"}},
      {"deleted, then stored again by a sync",
       false,
       [](SearchIndex& i) {
         search_remove(i, "m");
         index_message(i, MessageBuilder("m").subject("Fresh subject").flagged().folder(kArchive).at(10));
       },
       {true, "Fresh subject", false, true, kArchive}},
      // Not indexed yet when the user changed it: the marks and folder must still reach the
      // rebuild's copy, which must not be left out either.
      {"read and flagged before it was indexed",
       false,
       [](SearchIndex& i) { search_update_flags(i, "m", true, true); },
       {true, "Stale subject", false, true}},
      {"flagged, unflagged, then read",
       false,
       [](SearchIndex& i) {
         search_update_flags(i, "m", std::nullopt, true);
         search_update_flags(i, "m", std::nullopt, false);
         search_update_flags(i, "m", true, std::nullopt);
       },
       {true, "Stale subject", false, false}},
      {"archived before it was indexed",
       false,
       [](SearchIndex& i) { search_update_folder(i, "m", kArchive); },
       {true, "Stale subject", true, false, kArchive}},
      {"read and archived after an earlier sync indexed it",
       true,
       [](SearchIndex& i) {
         search_update_flags(i, "m", true, std::nullopt);
         search_update_folder(i, "m", kArchive);
       },
       {true, "Stale subject", false, false, kArchive}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchIndex index;
    if (c.indexed_before_pass) index_message(index, read_by_rebuild());
    {
      const SearchIndex::RebuildPass pass(index);
      const Message read = read_by_rebuild();
      c.updates(index);
      index_rebuilt_message(index, read);
      // A message nothing touched is written as read.
      index_rebuilt_message(index, MessageBuilder("other").subject("Stale other").unread().folder(kInbox).at(5));
    }
    EXPECT_TRUE(index.document("other").has_value());
    EXPECT_TRUE(index.document("other")->is_unread);
    const auto doc = index.document("m");
    EXPECT_EQ(doc.has_value(), c.expected.indexed);
    const Ids other_only{"other"};
    if (!c.expected.indexed) {
      EXPECT_EQ(hits(index, "stale"), other_only);
      EXPECT_EQ(index.document_count(), 1u);
      continue;
    }
    if (!doc) continue;
    EXPECT_EQ(doc->subject, c.expected.subject);
    EXPECT_EQ(doc->is_unread, c.expected.unread);
    EXPECT_EQ(doc->is_flagged, c.expected.flagged);
    EXPECT_EQ(doc->folder_id, c.expected.folder);
    // Searches see the same state as the document.
    EXPECT_EQ(hits(index, "subject is:unread").empty(), !c.expected.unread);
    EXPECT_EQ(hits(index, std::string("folder:") + c.expected.folder + " subject").size(), 1u);
    if (c.expected.subject != "Stale subject") {
      EXPECT_EQ(hits(index, "stale"), other_only);
    }
  }
}

TEST(SearchIndexRebuildPass, OnlyUpdatesDuringAPassHoldTheRebuildBack) {
  SearchIndex index;
  // Before any pass: the rebuild reads the store after this removal, so what it reads stands.
  search_remove(index, "m");
  {
    const SearchIndex::RebuildPass pass(index);
    index_rebuilt_message(index, read_by_rebuild());
  }
  EXPECT_TRUE(index.document("m").has_value());

  // A removal during one pass holds the rebuild back until the last overlapping pass ends, and
  // no longer.
  {
    std::optional<SearchIndex::RebuildPass> first(std::in_place, index);
    search_remove(index, "m");
    const SearchIndex::RebuildPass second(index);
    first.reset();
    index_rebuilt_message(index, read_by_rebuild());
    EXPECT_FALSE(index.document("m").has_value());
  }
  {
    const SearchIndex::RebuildPass pass(index);
    index_rebuilt_message(index, read_by_rebuild());
  }
  EXPECT_TRUE(index.document("m").has_value());

  // Updates after the pass reach the document as always.
  search_update_flags(index, "m", true, std::nullopt);
  search_update_folder(index, "m", kArchive);
  EXPECT_FALSE(index.document("m")->is_unread);
  EXPECT_EQ(index.document("m")->folder_id, kArchive);
}

}  // namespace
}  // namespace tidewell
