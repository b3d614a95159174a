/*
 * Checks the texts made from a mail error and the helpers that build one from a JSON, SQLite, SMTP
 * or MIME failure. The display form puts a prefix for the kind before the message, the user form
 * is the message alone, and the debug form quotes and escapes it.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(MailError, DisplayAndUserTexts) {
  struct Case {
    MailError error;
    std::string display;
    std::string user;
  };
  const Case cases[] = {
      {{ErrorKind::NotFound, "thread t1"}, "Not found: thread t1", "thread t1"},
      {{ErrorKind::Network, "a: b"}, "Network error: a: b", "a: b"},
      {{ErrorKind::NotFound, ""}, "Not found: ", ""},
      {{ErrorKind::Storage, "disk"}, "Storage error: disk", "disk"},
      {{ErrorKind::Authentication, "x"}, "Authentication error: x", "x"},
      {{ErrorKind::Mime, "x"}, "MIME error: x", "x"},
      {{ErrorKind::Search, "x"}, "Search error: x", "x"},
      {{ErrorKind::Validation, "x"}, "Validation error: x", "x"},
      {{ErrorKind::Io, "x"}, "I/O error: x", "x"},
      {{ErrorKind::Internal, "x"}, "Internal error: x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mail_error_display(c.error), c.display);
    EXPECT_EQ(mail_error_user_text(c.error), c.user);
  }
}

TEST(MailError, DebugFormEscapesTheMessage) {
  EXPECT_EQ(mail_error_debug({ErrorKind::Storage, "m"}), "Storage(\"m\")");
  // The quotes, the backslash and the newline each come out as two characters, so the newline
  // becomes a backslash and an n.
  EXPECT_EQ(mail_error_debug({ErrorKind::Io, "say \"hi\"\\\n"}), "Io(\"say \\\"hi\\\"\\\\\\n\")");
  EXPECT_EQ(mail_error_debug({ErrorKind::NotFound, "x"}), "NotFound(\"x\")");
  // The pretty form puts the message on its own line, indented by four spaces and followed by a
  // comma.
  EXPECT_EQ(mail_error_debug_pretty({ErrorKind::Storage, "m"}), "Storage(\n    \"m\",\n)");
}

TEST(MailError, Conversions) {
  EXPECT_EQ(internal_error_from_json("expected value", 3, 14),
            (MailError{ErrorKind::Internal, "expected value at line 3 column 14"}));
  EXPECT_EQ(mail_error_display(internal_error_from_json("expected value", 3, 14)),
            "Internal error: expected value at line 3 column 14");
  EXPECT_EQ(internal_error_from_json("io failure", 0, 0).message, "io failure");
  EXPECT_EQ(storage_error_from_sqlite("no such table: x"), (MailError{ErrorKind::Storage, "no such table: x"}));
  EXPECT_EQ(network_error_from_smtp("timeout").kind, ErrorKind::Network);
  EXPECT_EQ(mime_error_from_builder("bad").kind, ErrorKind::Mime);
}

}  // namespace
}  // namespace tidewell
