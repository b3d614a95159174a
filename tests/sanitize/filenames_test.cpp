/*
 * Feeds attachment names to sanitize_filename and is_dangerous_attachment and compares the results
 * with fixed expectations. The two belong together: the verdict has to fit the extension left
 * after cleaning, so trailing dots, invisible characters or an overlong stem must not change it.
 * The tables use EXPECT and print the input, so one bad row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "sanitize/filenames.h"

namespace {

using tidewell::is_dangerous_attachment;
using tidewell::sanitize_filename;

// Invisible characters vanish, while control characters become "_". Device names match on the part
// before the first dot, in either case: "nul.tar.gz" gets the "_", "com10.txt" and "con-1.txt" do
// not.
TEST(Filenames, SanitizeTable) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"folder/", "attachment"},
      {"", "attachment"},
      {"   ", "attachment"},
      {"...", "attachment"},
      {"report.exe. . ", "report.exe"},
      {"..hidden", "..hidden"},
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"a\u200Bb\u2066c\uFEFFd\u061Ce", "abcde"},
      {"10:30 notes?.txt", "10_30 notes_.txt"},
      {"tab\there\nnew\x7f.txt", "tab_here_new_.txt"},
      {"a\"b*c<d>e|f.txt", "a_b_c_d_e_f.txt"},
      {"\xc2\x85x.txt", "_x.txt"},
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"Lpt0.log", "_Lpt0.log"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"con.", "_con"},
      {"console.txt", "console.txt"},
      {"com10.txt", "com10.txt"},
      {"con-1.txt", "con-1.txt"},
      {".exe", ".exe"},
      {"Отчёт 报告.docx", "Отчёт 报告.docx"},
      {"bad\xff.txt", "bad\uFFFD.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_filename(c.input), c.expected) << c.input;
  }
}

TEST(Filenames, LongNamesAreCutBeforeTheExtension) {
  std::string stem(300, 'a');
  // The limit of 255 bytes includes the extension: 251 letters plus the 4 bytes of ".pdf".
  EXPECT_EQ(sanitize_filename(stem + ".pdf"), std::string(251, 'a') + ".pdf");
  EXPECT_EQ(sanitize_filename(stem), std::string(255, 'a'));

  // Multi-byte letters are never split: 2-byte letters fill 250 bytes, then ".docx".
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  std::string cut = sanitize_filename(cyrillic + ".docx");
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(cut.ends_with("ж.docx"));

  // The dangerous extension survives the cut, and a long reserved name keeps its "_".
  EXPECT_TRUE(is_dangerous_attachment(stem + ".exe"));
  // The added "_" counts towards the limit: "_con." takes 5 bytes and leaves room for 250 of the
  // 300 letters.
  std::string reserved = sanitize_filename("con." + std::string(300, 'x'));
  EXPECT_EQ(reserved.size(), 255u);
  EXPECT_TRUE(reserved.starts_with("_con."));

  // A cut that ends in a blank is trimmed like any other name.
  EXPECT_EQ(sanitize_filename(std::string(254, 'b') + " " + std::string(20, 'c')), std::string(254, 'b'));
}

// The last extension decides, so "invoice.exe.pdf" passes; a bare "exe" has none, but ".exe"
// counts as one.
TEST(Filenames, DangerousExtensions) {
  struct Case {
    const char* name;
    bool dangerous;
  } cases[] = {
      {"report.exe", true},       {"REPORT.EXE", true},      {"report.exe. ", true},
      {"archive.ps1xml", true},   {"shortcut.lnk", true},    {"a.settingcontent-ms", true},
      {".exe", true},             {"photo\u202Egpj.exe", true}, {"x.appref-ms", true},
      {"archive.tar.gz", false},  {"notes.txt", false},      {"photo.jpeg", false},
      {"noextension", false},     {"invoice.exe.pdf", false}, {"exe", false},
      {"script.js.", true},       {"x.PyW", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_dangerous_attachment(c.name), c.dangerous) << c.name;
  }
  // Pins the length of the list, so adding or removing an extension means changing this number
  // too.
  EXPECT_EQ(tidewell::DANGEROUS_EXTENSIONS.size(), 51u);
}

}  // namespace
