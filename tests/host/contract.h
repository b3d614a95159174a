#pragma once
// The reading commands' contract: one table of calls (name, argument object) and what each
// must answer, run against any peer that can call a command: the dispatcher in-process, or the
// loopback test host over HTTP. The peer's store holds contract_seed()'s mailbox.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seed.h"

namespace tidewell::testhost {

struct Answer {
  bool ok = false;
  std::string text;  // the result's JSON text when ok, else the text that rejects the call
};

struct ContractPeer {
  std::function<Answer(const std::string& name, const std::string& args_json)> call;
  // What the peer's desktop facilities were asked to open so far.
  std::function<std::vector<std::string>()> opened_uris;
  // Makes the opener fail with the text (none: succeed again).
  std::function<void(std::optional<std::string>)> set_open_failure;
};

SeedOptions contract_seed();

// Runs every case with gtest expectations (each failure names its case).
void run_command_contract(const ContractPeer& peer);

}  // namespace tidewell::testhost
