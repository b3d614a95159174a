/*
 * Checks that a command's error text carries the message without its kind, and that the table
 * finds a command only by its exact name.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

namespace tidewell::desktop {
namespace {

TEST(CommandTable, ErrorTextDropsTheKindPrefixOnly) {
  struct Case {
    MailError error;
    const char* text;
  };
  const Case cases[] = {
      {{ErrorKind::NotFound, "thread th_9"}, "thread th_9"},
      {{ErrorKind::Storage, ""}, ""},
      {{ErrorKind::Network, "connect: refused: try later"}, "connect: refused: try later"},
  };
  for (const Case& c : cases) EXPECT_EQ(command_error_text(c.error), c.text);
}

TEST(CommandTable, NamesMatchExactly) {
  CommandTable table;
  table.add("accounts", CommandRuns::Inline, [](const CommandArgs&, const CommandContext&) -> CommandOutcome {
    return "[]";
  });
  EXPECT_NE(table.find("accounts"), nullptr);
  // Lookup neither folds case nor trims, so a near miss gives null instead of the registered
  // command.
  EXPECT_EQ(table.find("Accounts"), nullptr);
  EXPECT_EQ(table.find("accounts "), nullptr);
}

}  // namespace
}  // namespace tidewell::desktop
