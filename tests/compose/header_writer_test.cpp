/*
 * Checks how header values are written for mail: encoded words, subjects, mailboxes, parameters,
 * file names, folding and dates. Short values are compared with exact text, while long ones are
 * taken apart again and must give back the input. Two helpers serve that way back: `split` cuts at
 * the separators and `decode_word` undoes one encoded word independently of the code under test.
 * The hostile inputs with line breaks matter most, since a break that got through would let a name
 * or subject add a header of its own.
 */
#include <gtest/gtest.h>

#include "compose/header_writer.h"
#include "util/base64.h"
#include "util/text.h"

namespace tidewell {
namespace {

// Keeps empty pieces: two separators in a row give an empty string between them, and an empty text
// gives one empty piece. Joining the pieces with the separator therefore restores the text
// exactly.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + separator.size();
  }
}

// Decodes one encoded word as RFC 2047 defines it; empty optional when it is not one.
std::optional<std::string> decode_word(const std::string& word) {
  // Twelve is the length of a word with no payload: 8 characters for `=?utf-8?`, the encoding
  // letter, a question mark and the closing `?=`. The letter is thus at index 8 and the payload
  // starts at 10, which is why 12 is subtracted below.
  if (word.size() < 12 || word.compare(0, 8, "=?utf-8?") != 0 || word.compare(word.size() - 2, 2, "?=") != 0 ||
      word[9] != '?') {
    return std::nullopt;
  }
  std::string payload = word.substr(10, word.size() - 12);
  if (word[8] == 'b') return base64_decode_strict(payload);
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // In the Q encoding an underscore stands for a blank, and a real underscore has to be written
    // as `=5F`. Any other `=` begins two hex digits, so `=C3` gives one byte and the index moves
    // past both digits.
    if (payload[i] == '_') {
      out.push_back(' ');
    } else if (payload[i] == '=') {
      out.push_back(static_cast<char>(std::stoi(payload.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(payload[i]);
    }
  }
  return out;
}

TEST(BuilderHeaderWriter, EncodedWordsAreShortWholeCharactersAndDecodeBack) {
  // The texts put characters of two, three and four bytes where a word may have to end; the euro
  // sign follows 40 letters, and the twelve emoji take 48 bytes. The last text is plain ASCII,
  // full of characters that need escaping. The first literal is split because the `e` would
  // otherwise be read as part of the hex escape.
  const std::vector<std::string> texts = {
      "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln",
      std::string(40, 'a') + "\xe2\x82\xac" + std::string(40, 'b'),
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
      "\xd0\xbc\xd0\xb8\xd1\x80 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
      "a_b=c?d \"quoted\" (comment) <angle>",
  };
  for (const auto& text : texts) {
    std::string encoded = encode_words(text);
    std::string decoded;
    // A reader drops the blank between two encoded words, so the pieces are joined with nothing
    // between them. Blanks of the text must therefore be inside the words, or the comparison at
    // the end fails.
    for (const auto& word : split(encoded, " ")) {
      EXPECT_LE(word.size(), kMaxEncodedWordLength) << encoded;
      auto piece = decode_word(word);
      ASSERT_TRUE(piece) << word;
      // Each word is checked alone, because a character cut in two would join up again in
      // `decoded` and the final comparison would not notice.
      EXPECT_TRUE(is_valid_utf8(*piece)) << "a character was split: " << encoded;
      for (char c : word) EXPECT_EQ(std::string_view("\"\\()<>,;: ").find(c), std::string_view::npos) << word;
      decoded += *piece;
    }
    EXPECT_EQ(decoded, text) << encoded;
  }
}

TEST(BuilderHeaderWriter, SubjectStaysRawOnlyWhenItIsSafe) {
  struct Case {
    std::string subject;
    std::string expected;  // "ENCODED" when the value must be encoded words
  };
  // A line break of either form becomes one blank, so "x\r\nBcc:" stays inside the subject, and a
  // NUL is dropped. The explicit length 8 keeps that NUL in the test string. Text that already
  // looks like an encoded word is encoded again, or a reader would decode what the user typed
  // literally.
  const std::vector<Case> cases = {
      {"Hello there", "Hello there"},
      {"", ""},
      {"Re: [list] a (b) \"c\" <d>", "Re: [list] a (b) \"c\" <d>"},
      {"x\r\nBcc: evil@x", "x Bcc: evil@x"},
      {"a\rb\nc", "a b c"},
      {std::string("nul\0here", 8), "nulhere"},
      {"price =?utf-8?q?x?= now", "ENCODED"},
      {"caf\xc3\xa9", "ENCODED"},
      {"tab\there", "ENCODED"},
      {std::string(901, 'w'), "ENCODED"},
  };
  for (const auto& c : cases) {
    std::string value = unstructured_value(c.subject);
    if (c.expected == "ENCODED") {
      // `rfind` with position 0 only tests the beginning, so the value has to open with an encoded
      // word. For "price =?utf-8?q?x?= now" this shows that the plain first word is encoded too.
      EXPECT_EQ(value.rfind("=?utf-8?", 0), 0u) << value;
      EXPECT_EQ(value.find_first_of("\r\n\t"), std::string::npos);
    } else {
      EXPECT_EQ(value, c.expected);
    }
  }
}

TEST(BuilderHeaderWriter, MailboxesQuoteOrEncodeTheirNames) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  // An empty name is treated like none. Names of plain words stay bare; a comma, a double or
  // leading blank, or an address as the name brings quotes, with inner quotes and backslashes
  // escaped. With non-ASCII letters only the words that need it are encoded, but "Lee, Zoë" is
  // encoded whole, because an encoded word cannot stand inside quotes.
  const std::vector<Case> cases = {
      {std::nullopt, "ann@example.org"},
      {"", "ann@example.org"},
      {"Ann Lee", "Ann Lee <ann@example.org>"},
      {"O'Brien", "O'Brien <ann@example.org>"},
      {"Lee, Ann", "\"Lee, Ann\" <ann@example.org>"},
      {"Ann \"The Boss\" Lee \\ Co.", "\"Ann \\\"The Boss\\\" Lee \\\\ Co.\" <ann@example.org>"},
      {"Ann  Lee", "\"Ann  Lee\" <ann@example.org>"},
      {" Ann", "\" Ann\" <ann@example.org>"},
      {"ann@example.org", "\"ann@example.org\" <ann@example.org>"},
      {"Ann\r\nBcc: evil@example.org", "\"Ann Bcc: evil@example.org\" <ann@example.org>"},
      {"Zo\xc3\xab Lee", "=?utf-8?q?Zo=C3=AB?= Lee <ann@example.org>"},
      {"Zo\xc3\xab Anne-Marie Lee", "=?utf-8?q?Zo=C3=AB?= Anne-Marie Lee <ann@example.org>"},
      {"Lee, Zo\xc3\xab", "=?utf-8?b?TGVlLCBab8Or?= <ann@example.org>"},
      {"=?utf-8?q?Boss?=", "=?utf-8?b?PT91dGYtOD9xP0Jvc3M/PQ==?= <ann@example.org>"},
      {"\r\n", "\" \" <ann@example.org>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_mailbox(Mailbox{c.name, "ann@example.org"}), c.expected) << c.expected;
  }

  // A name too long for one encoded word decodes whole under RFC 2047, which drops the blank
  // between adjacent encoded words and keeps the blanks around raw atoms.
  std::string name;
  // Each round adds 26 bytes, so the part to be encoded has 104 and must be spread over several
  // words, with blanks inside it that have to survive.
  for (int i = 0; i < 4; ++i) name += "\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0 \xd0\x9a\xd0\xb0\xd1\x80\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xbd\xd0\xb0 ";
  name += "von Example";
  std::string written = format_mailbox(Mailbox{name, "ann@example.org"});
  // The address part is 18 characters with its leading blank and the angle brackets. It is cut off
  // here so that only the name is decoded.
  ASSERT_EQ(written.substr(written.size() - 18), " <ann@example.org>");
  std::string decoded;
  bool previous_encoded = false;
  for (const auto& token : split(written.substr(0, written.size() - 18), " ")) {
    auto word = decode_word(token);
    // A blank is put back unless this token and the one before it are both encoded words. Between
    // an encoded word and a raw one the blank is part of the name.
    if (!decoded.empty() && !(word && previous_encoded)) decoded += " ";
    decoded += word ? *word : token;
    previous_encoded = word.has_value();
    EXPECT_LE(token.size(), kMaxEncodedWordLength);
  }
  EXPECT_EQ(decoded, name) << written;
  EXPECT_NE(written.find("=?= von Example <"), std::string::npos) << written;

  EXPECT_EQ(format_mailbox_list({Mailbox{std::nullopt, "a@example.org"}, Mailbox{"B", "b@example.org"}}),
            "a@example.org, B <b@example.org>");
}

TEST(BuilderHeaderWriter, ParameterValuesAndFileNames) {
  // A value stays bare only when it is a MIME token. A blank, a quote or an equals sign forces
  // quotes, and so does an empty value, which would otherwise leave nothing after the equals sign.
  EXPECT_EQ(parameter_value("utf-8"), "utf-8");
  EXPECT_EQ(parameter_value("a b"), "\"a b\"");
  EXPECT_EQ(parameter_value("=_x"), "\"=_x\"");
  EXPECT_EQ(parameter_value("say \"x\""), "\"say \\\"x\\\"\"");
  EXPECT_EQ(parameter_value(""), "\"\"");

  struct Case {
    std::string filename;
    std::string name_parameter;
    std::string disposition_parameters;
  };
  // A plain name is quoted in both headers. Otherwise `name` holds an encoded word and `filename*`
  // the percent form of RFC 2231. "it's.txt" goes that way although it is ASCII: the apostrophe
  // separates charset, language and value there, so it becomes `%27`. The line break in the last
  // name ends up as a single `%20`.
  const std::vector<Case> cases = {
      {"report 2024.pdf", "; name=\"report 2024.pdf\"", "; filename=\"report 2024.pdf\""},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "; name=\"=?utf-8?b?csOpc3Vtw6kucGRm?=\"",
       "; filename*=utf-8''r%C3%A9sum%C3%A9.pdf"},
      {"it's.txt", "; name=\"=?utf-8?q?it=27s=2Etxt?=\"", "; filename*=utf-8''it%27s.txt"},
      {"a\"b\r\nX-Evil: 1;.txt", "; name=\"=?utf-8?b?YSJiIFgtRXZpbDogMTsudHh0?=\"",
       "; filename*=utf-8''a%22b%20X-Evil%3A%201%3B.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_name_parameter(c.filename), c.name_parameter);
    EXPECT_EQ(disposition_filename_parameters(c.filename), c.disposition_parameters);
  }

  // A long name is cut into numbered sections between whole characters.
  std::string name;
  for (int i = 0; i < 30; ++i) name += "\xc3\xa9";
  name += ".pdf";
  std::string sections = disposition_filename_parameters(name);
  auto parameters = split(sections.substr(2), "; ");
  // Thirty letters of two bytes become 180 characters in percent form, six for each letter. With
  // at most 60 in a section that makes three full sections of ten letters, and ".pdf" is the
  // fourth.
  ASSERT_EQ(parameters.size(), 4u) << sections;
  std::string joined;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // Sections are numbered from 0, and only the first names the charset. The star before the
    // equals sign marks the section as percent-encoded.
    std::string head = "filename*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "");
    ASSERT_EQ(parameters[i].rfind(head, 0), 0u) << parameters[i];
    std::string value = parameters[i].substr(head.size());
    EXPECT_LE(value.size(), 60u);
    // `rfind` at position 0 gives 0 for a match and `npos` otherwise. The first three sections
    // must open with the lead byte `%C3`, not with the `%A9` of a split letter.
    EXPECT_EQ(value.rfind("%C3", 0), i < 3 ? 0u : std::string::npos) << "sections begin on a character";
    joined += value;
  }
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "%C3%A9";
  EXPECT_EQ(joined, expected + ".pdf");
}

TEST(BuilderHeaderWriter, FoldsLongHeadersAtSingleBlanksOnly) {
  EXPECT_EQ(fold_header("Subject", "short"), "Subject: short");
  // An empty value leaves no blank after the colon, so the line does not end in white space.
  EXPECT_EQ(fold_header("Subject", ""), "Subject:");

  std::string words;
  for (int i = 0; i < 40; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
  // Runs of two and three blanks tempt the folding to break inside them, and 100 letters without a
  // blank offer no place to break at all.
  std::string spaced = "a  b  " + words + "  c   d " + std::string(100, 'x') + " e";
  for (const std::string& value : {words, spaced, std::string(120, 'y') + " z " + std::string(90, 'q')}) {
    std::string folded = fold_header("References", value);
    auto lines = split(folded, "\r\n");
    EXPECT_GT(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A run longer than the limit cannot be folded without changing the value, so lines that
      // hold one are excused from the length check. The blank rules below still apply to them.
      bool unbreakable = lines[i].find(std::string(90, 'q')) != std::string::npos ||
                         lines[i].find(std::string(100, 'x')) != std::string::npos ||
                         lines[i].find(std::string(120, 'y')) != std::string::npos;
      if (!unbreakable) {
        EXPECT_LE(lines[i].size(), 78u) << lines[i];
      }
      // A continuation line begins with the one blank at which it was folded. A second blank, or
      // one at the end of the line before, would mean that the break fell inside a run.
      if (i > 0) {
        EXPECT_EQ(lines[i][0], ' ');
        EXPECT_NE(lines[i][1], ' ') << "a break inside a run of blanks";
      }
      EXPECT_NE(lines[i].back(), ' ');
    }
    // Only the line breaks were added, so joining the lines with nothing between them must restore
    // the header with every blank of the value.
    std::string unfolded;
    for (const auto& line : lines) unfolded += line;
    EXPECT_EQ(unfolded, "References: " + value);
  }
}

TEST(BuilderHeaderWriter, DatesInRfc5322Form) {
  // The quarter second in the first case leaves no trace in the text. One second before the epoch
  // must step back to 1969 rather than wrap, and 2000 has a 29 February because it is divisible by
  // 400.
  EXPECT_EQ(rfc5322_date(Timestamp{1709622489, 250000000}), "Tue, 05 Mar 2024 07:08:09 +0000");
  EXPECT_EQ(rfc5322_date(Timestamp{0, 0}), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(rfc5322_date(Timestamp{-1, 0}), "Wed, 31 Dec 1969 23:59:59 +0000");
  EXPECT_EQ(rfc5322_date(Timestamp{951782400, 0}), "Tue, 29 Feb 2000 00:00:00 +0000");
}

}  // namespace
}  // namespace tidewell
