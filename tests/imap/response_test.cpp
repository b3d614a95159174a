// The IMAP response tokenizer: atoms with sections, quoted strings, literals, lists and NIL, and
// the refusal of answers that do not parse.
#include <gtest/gtest.h>

#include "net/imap/client.h"
#include "net/imap/response.h"

namespace tidewell::net::imap {
namespace {

Response parsed(std::string text, std::vector<Literal> literals = {}) {
  auto response = parse_response(RawResponse{std::move(text), std::move(literals)});
  if (!response) throw std::runtime_error(response.error().message);
  return std::move(*response);
}

TEST(ImapResponse, ListEntriesWithQuotedLiteralAndAtomNames) {
  Response quoted = parsed("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent \\\"Old\\\" \\\\ Mail\"\r\n");
  EXPECT_EQ(quoted.kind, Response::Kind::Data);
  EXPECT_EQ(quoted.name, "LIST");
  ASSERT_EQ(quoted.items.size(), 3u);
  ASSERT_TRUE(quoted.items[0].is_list());
  ASSERT_EQ(quoted.items[0].items.size(), 2u);
  EXPECT_EQ(quoted.items[0].items[1].text, "\\Sent");
  EXPECT_EQ(quoted.items[1].text, "/");
  EXPECT_EQ(quoted.items[2].text, "Sent \"Old\" \\ Mail");

  Response literal = parsed("* LIST () NIL {11}\r\n\r\n", {{11, "Odd\r\nName )"}});
  ASSERT_EQ(literal.items.size(), 3u);
  EXPECT_TRUE(literal.items[0].is_list());
  EXPECT_TRUE(literal.items[0].items.empty());
  EXPECT_EQ(literal.items[1].kind, Token::Kind::Nil);
  EXPECT_TRUE(literal.items[2].is_string());
  EXPECT_EQ(literal.items[2].text, "Odd\r\nName )");

  Response atom = parsed("* list (\\Noselect) \".\" INBOX.Archive\r\n");
  EXPECT_EQ(atom.name, "LIST");
  EXPECT_TRUE(atom.items[2].is_atom());
  EXPECT_EQ(atom.items[2].text, "INBOX.Archive");
}

TEST(ImapResponse, FetchItemsCarryLiteralsSectionsAndSkippedBodies) {
  const std::string header = "Message-ID: <a@b>\r\n\r\n";
  const std::string message = "Subject: hi\r\n\r\nbody with ) and {5}\r\n";
  Response fetch = parsed("* 12 FETCH (UID 812 FLAGS (\\Seen $Label) BODY[HEADER.FIELDS (MESSAGE-ID)] {" +
                              std::to_string(header.size()) + "}\r\n BODY[] {" + std::to_string(message.size()) +
                              "}\r\n)\r\n",
                          {{header.size(), header}, {message.size(), message}});
  EXPECT_EQ(fetch.number, 12u);
  EXPECT_EQ(fetch.name, "FETCH");
  auto item = fetch_item_from(std::move(fetch));
  ASSERT_TRUE(item && *item);
  FetchItem& got = **item;
  EXPECT_EQ(got.sequence, 12u);
  EXPECT_EQ(got.uid, 812u);
  EXPECT_EQ(got.flags, (std::vector<std::string>{"\\Seen", "$Label"}));
  ASSERT_EQ(got.bodies.size(), 2u);
  EXPECT_EQ(got.bodies[0].section, "BODY[HEADER.FIELDS (MESSAGE-ID)]");
  EXPECT_EQ(got.bodies[0].data, header);
  EXPECT_EQ(got.bodies[1].section, "BODY[]");
  EXPECT_EQ(got.bodies[1].data, message);

  // A body the reader skipped (too large) is known by its size only; NIL has no data either.
  auto skipped = fetch_item_from(parsed("* 3 FETCH (UID 9 BODY[] {70000000}\r\n FLAGS ())\r\n",
                                        {{70000000, std::nullopt}}));
  ASSERT_TRUE(skipped && *skipped);
  ASSERT_EQ((*skipped)->bodies.size(), 1u);
  EXPECT_EQ((*skipped)->bodies[0].data, std::nullopt);
  EXPECT_EQ((*skipped)->bodies[0].skipped_size, 70000000u);
  EXPECT_EQ((*skipped)->flags, std::vector<std::string>{});
  auto nil = fetch_item_from(parsed("* 4 FETCH (BODY[] NIL UID 10)\r\n"));
  ASSERT_TRUE(nil && *nil);
  EXPECT_EQ((*nil)->bodies[0].data, std::nullopt);
  EXPECT_EQ((*nil)->bodies[0].skipped_size, std::nullopt);

  // Other answers are not FETCH items; a FETCH item with a broken UID is an error.
  auto exists = fetch_item_from(parsed("* 5 EXISTS\r\n"));
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  EXPECT_FALSE(fetch_item_from(parsed("* 4 FETCH (UID x)\r\n")));
  EXPECT_FALSE(fetch_item_from(parsed("* 4 FETCH (UID 99999999999)\r\n")));
}

TEST(ImapResponse, BracketsOutsideASectionAreOrdinaryAtomCharacters) {
  // Dovecot sends a mailbox "x[y" and a keyword "tag[1" as bare atoms, in LIST, in SELECT's FLAGS
  // and inside a FETCH whose body section follows.
  Response list = parsed("* LIST (\\HasNoChildren) \"/\" x[y\r\n");
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[2].text, "x[y");

  Response flags = parsed("* FLAGS (\\Answered \\Seen tag[1)\r\n");
  ASSERT_EQ(flags.items.size(), 1u);
  EXPECT_EQ(flags.items[0].items.size(), 3u);
  EXPECT_EQ(flags.items[0].items[2].text, "tag[1");

  const std::string body = "Subject: hi\r\n\r\nbody\r\n";
  Response fetch = parsed("* 1 FETCH (UID 1 FLAGS (\\Recent tag[1 a]b) BODY[] {" + std::to_string(body.size()) +
                              "}\r\n)\r\n",
                          {{body.size(), body}});
  auto item = fetch_item_from(std::move(fetch));
  ASSERT_TRUE(item && *item) << (item ? "not a FETCH" : item.error().message);
  EXPECT_EQ((*item)->flags, (std::vector<std::string>{"\\Recent", "tag[1", "a]b"}));
  ASSERT_EQ((*item)->bodies.size(), 1u);
  EXPECT_EQ((*item)->bodies[0].section, "BODY[]");
  EXPECT_EQ((*item)->bodies[0].data, body);
}

TEST(ImapResponse, StatusLinesKeepTheirCodeAndText) {
  Response tagged = parsed("A7 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
  EXPECT_EQ(tagged.kind, Response::Kind::Tagged);
  EXPECT_EQ(tagged.tag, "A7");
  EXPECT_EQ(tagged.status, Status::No);
  EXPECT_EQ(tagged.code, "AUTHENTICATIONFAILED");
  EXPECT_EQ(tagged.text, "Authentication failed.");
  EXPECT_EQ(tagged.status_text(), "NO [AUTHENTICATIONFAILED] Authentication failed.");

  Response greeting = parsed("* OK [CAPABILITY IMAP4rev1 LITERAL+ STARTTLS] ready\r\n");
  EXPECT_EQ(greeting.kind, Response::Kind::UntaggedStatus);
  EXPECT_EQ(capabilities_from_code(greeting.code), (std::vector<std::string>{"IMAP4rev1", "LITERAL+", "STARTTLS"}));
  EXPECT_TRUE(capabilities_from_code("UIDVALIDITY 5").empty());

  Response more = parsed("+ go ahead\r\n");
  EXPECT_EQ(more.kind, Response::Kind::Continuation);
  EXPECT_EQ(more.text, "go ahead");
  EXPECT_EQ(parsed("* BYE logging out\r\n").status, Status::Bye);
  EXPECT_EQ(parsed("* 3 EXPUNGE\r\n").number, 3u);
}

// COPYUID pairs the two sets element by element, ranges written either way; an answer that
// cannot be read whole (sets of two sizes, a zero, a range past what was asked) is none.
TEST(ImapResponse, CopyUidPairsEachSourceUidWithItsCopy) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(copyuid_from_code("COPYUID 38505 304,319:320 3956:3958", 10),
            (CopyUid{38505, Pairs{{304, 3956}, {319, 3957}, {320, 3958}}}));
  EXPECT_EQ(copyuid_from_code("copyuid 7 5:3 10:12", 10), (CopyUid{7, Pairs{{5, 10}, {4, 11}, {3, 12}}}));
  EXPECT_EQ(copyuid_from_code(parsed("A9 OK [COPYUID 1 4 9] done\r\n").code, 1), (CopyUid{1, Pairs{{4, 9}}}));
  for (std::string_view code : {"COPYUID 7 1:3 10:11", "COPYUID 0 1 2", "COPYUID 7 0 2", "COPYUID 7 1 2 3",
                                "COPYUID 7 1", "COPYUID 7 1:4294967295 1:4294967295", "COPYUID 7 1,,2 3:4",
                                "COPYUID x 1 2", "APPENDUID 7 2", "UIDNEXT 5", ""}) {
    EXPECT_EQ(copyuid_from_code(code, 10), std::nullopt) << code;
  }
  // No more pairs than the command asked about.
  EXPECT_EQ(copyuid_from_code("COPYUID 7 1:3 10:12", 2), std::nullopt);
}

TEST(ImapResponse, MalformedAnswersAreNetworkErrors) {
  struct Case {
    std::string text;
    std::vector<Literal> literals;
  } cases[] = {
      {"* LIST (\\Sent \"/\" Sent\r\n", {}},            // unclosed list
      {"* LIST () \"/\" \"Sent\r\n", {}},               // unterminated quoted string
      {"* LIST () \"/\" {5}\r\n\r\n", {{4, "abcd"}}},   // literal size that does not match
      {"* LIST () \"/\" {5}\r\n\r\n", {}},              // literal that never came
      {"* 1 FETCH (BODY[HEADER )\r\n", {}},             // unclosed section
      {"A1 MAYBE done\r\n", {}},                        // unknown status
      {"*\r\n", {}},
      {"* LIST () \"/\" )\r\n", {}},
      {std::string(300, '(') + "\r\n", {}},             // nesting beyond any real answer
  };
  for (auto& c : cases) {
    auto response = parse_response(RawResponse{c.text, c.literals});
    ASSERT_FALSE(response) << c.text;
    EXPECT_EQ(response.error().kind, ErrorKind::Network);
    EXPECT_TRUE(response.error().message.starts_with("malformed IMAP response")) << response.error().message;
  }
}

}  // namespace
}  // namespace tidewell::net::imap
