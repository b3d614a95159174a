/*
 * Feeds parse_mailbox a table of accepted and refused addresses, then checks that it passes the
 * display name through and that angle_bracket_ids wraps bare ids. A valid row must yield the bare
 * address; a refused one must yield a Validation error that quotes the input and gives the reason.
 * The reasons are compared word for word, so rewording one in the parser breaks these rows.
 */
#include <gtest/gtest.h>

#include "compose/mailbox.h"

namespace tidewell {
namespace {

struct AddressCase {
  std::string email;
  std::string expected;  // the address taken, or the reason it is refused
  bool valid;
};

TEST(BuilderMailbox, AcceptsAddressesAndNamesTheReasonOfEveryRefusal) {
  // One pair of brackets around the whole address is removed, while a quoted user part keeps its
  // quotes. The NUL row passes its length, 4 + 1 + 1 + 11 = 17, because a string built from the
  // literal alone would end at the NUL. The label of 64 letters is one over the 63 that DNS
  // allows.
  const std::vector<AddressCase> cases = {
      {"user@example.org", "user@example.org", true},
      {"first.last+tag@mail.example.co", "first.last+tag@mail.example.co", true},
      {"<user@example.org>", "user@example.org", true},
      {"\"john doe\"@example.org", "\"john doe\"@example.org", true},
      {"\"a@b\"@example.org", "\"a@b\"@example.org", true},
      {"user@[192.0.2.1]", "user@[192.0.2.1]", true},
      {"user@[IPv6:2001:db8::1]", "user@[IPv6:2001:db8::1]", true},
      {"user@localhost", "user@localhost", true},
      {"\xc3\xbcser@ex\xc3\xa4mple.org", "\xc3\xbcser@ex\xc3\xa4mple.org", true},
      {"", "Missing domain or user", false},
      {"userexample.org", "Missing domain or user", false},
      {"@example.org", "Missing domain or user", false},
      {"user@", "Missing domain or user", false},
      {"<user@example.org", "Unbalanced angle bracket", false},
      {"user@example.org>", "Unbalanced angle bracket", false},
      {">user@example.org<", "Unbalanced angle bracket", false},
      {"<<user@example.org>", "Unbalanced angle bracket", false},
      {"John <user@example.org>", "Invalid input", false},
      {"user@example.org\r\nRCPT TO:<evil@example.org>", "Invalid input", false},
      {"user@exa\nmple.org", "Invalid input", false},
      {std::string("user\0@example.org", 17), "Invalid input", false},
      {"\xff@example.org", "Invalid input", false},
      {"us er@example.org", "Invalid email user", false},
      {".user@example.org", "Invalid email user", false},
      {"a..b@example.org", "Invalid email user", false},
      {"user.@example.org", "Invalid email user", false},
      {"\"unclosed@example.org", "Invalid email user", false},
      {"a(b)@example.org", "Invalid email user", false},
      {"user@-example.org", "Invalid email domain", false},
      {"user@example-.org", "Invalid email domain", false},
      {"user@exa_mple.org", "Invalid email domain", false},
      {"user@example..org", "Invalid email domain", false},
      {"user@example.org.", "Invalid email domain", false},
      {"user@[300.1.1.1]", "Invalid email domain", false},
      {"user@" + std::string(64, 'a') + ".org", "Invalid email domain", false},
  };
  for (const auto& c : cases) {
    auto mailbox = parse_mailbox(Recipient{std::nullopt, c.email});
    if (c.valid) {
      // ASSERT ends the test here, since the next line dereferences the result.
      ASSERT_TRUE(mailbox) << c.email << ": " << mailbox.error().message;
      EXPECT_EQ(mailbox->address, c.expected) << c.email;
    } else {
      ASSERT_FALSE(mailbox) << c.email;
      EXPECT_EQ(mailbox.error().kind, ErrorKind::Validation) << c.email;
      EXPECT_EQ(mailbox.error().message, "Invalid email address '" + c.email + "': " + c.expected);
    }
  }
}

TEST(BuilderMailbox, KeepsTheNameAsGiven) {
  // Absent, empty and padded names must stay distinct: an empty optional does not equal one
  // holding an empty string, and no blanks are trimmed.
  for (const std::optional<std::string>& name :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" Ann  Lee "}}) {
    auto mailbox = parse_mailbox(Recipient{name, "ann@example.org"});
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->name, name);
  }
}

TEST(BuilderMailbox, WrapsIdsNotYetInAngleBrackets) {
  // The first character decides: an id starting with '<' is left alone, even a lone "<", while the
  // leading blank gets " <three>" wrapped again as "< <three>>". An empty id becomes "<>" and is
  // not dropped.
  EXPECT_EQ(angle_bracket_ids({"one", "<two>", "", " <three>", "four>", "<"}),
            (std::vector<std::string>{"<one>", "<two>", "<>", "< <three>>", "<four>>", "<"}));
  EXPECT_TRUE(angle_bracket_ids({}).empty());
}

}  // namespace
}  // namespace tidewell
