// The reading commands and the dispatcher's answers, through the table every group fills.
#include <gtest/gtest.h>

#include "dispatch_harness.h"

namespace tidewell::desktop {
namespace {

using testing::PendingAnswer;
using testing::ServiceFixture;
using testing::UiThread;

// Runs one command and returns its answer as if the call were synchronous: the UI loop is pumped
// until the responder marks the shared answer as given. If pumping ends without that, the EXPECT
// records a non-fatal failure naming the command, and the caller still gets the answer as it
// stands.
testhost::Answer call(TableDispatcher& dispatcher, const AppState& state, const std::string& name,
                      const std::string& args) {
  auto pending = std::make_shared<PendingAnswer>();
  dispatcher.dispatch(Invocation{name, args, testing::responder_into(pending)}, state);
  EXPECT_TRUE(UiThread::pump_until([&] { return pending->answered; })) << name << " never answered";
  return pending->answer;
}

TEST(ReadingCommands, ContractInProcess) {
  ServiceFixture fixture(testhost::contract_seed());
  fixture.start_rebuild();
  TableDispatcher dispatcher(all_commands(), fixture.desktop);
  // The hooks below capture the fixture and dispatcher by reference, so the peer must not outlive
  // them; declared last, it is destroyed first.
  testhost::ContractPeer peer;
  peer.call = [&](const std::string& name, const std::string& args) {
    return call(dispatcher, fixture.state, name, args);
  };
  peer.opened_uris = [&] { return fixture.desktop.opened_uris(); };
  peer.set_open_failure = [&](std::optional<std::string> text) { fixture.desktop.set_open_failure(std::move(text)); };
  testhost::run_command_contract(peer);
}

TEST(ReadingCommands, EmptyStoreAnswersEmptyLists) {
  ServiceFixture fixture;
  // No rebuild is started here, unlike in the contract test; the state is given one already
  // finished.
  fixture.state.index_rebuild = IndexRebuild::finished_already();
  TableDispatcher dispatcher(all_commands(), fixture.desktop);
  // The answers are compared as exact text, so "null" would fail; "threads" is asked without a
  // folderId.
  for (const char* name : {"accounts", "folders", "threads"}) {
    const auto answer = call(dispatcher, fixture.state, name, "{}");
    EXPECT_TRUE(answer.ok) << name;
    EXPECT_EQ(answer.text, "[]") << name;
  }
  const auto hits = call(dispatcher, fixture.state, "search", R"({"q":""})");
  EXPECT_TRUE(hits.ok);
  EXPECT_EQ(hits.text, "[]");
}

}  // namespace
}  // namespace tidewell::desktop
