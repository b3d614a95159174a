// The attachment commands through the command table, against a real store in a temporary folder,
// with Downloads and the cache folder as temporary folders of a recording desktop.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "attachments/downloaded_file.h"
#include "commands/command_table.h"
#include "storage/store_fixture.h"
#include "util/base64.h"

namespace tidewell::desktop {
namespace {

namespace fs = std::filesystem;
using testing::folder;
using testing::imap_account;
using testing::message;
using testing::TempDir;

// Hands out the folders a test has set and keeps the paths passed to open_file and reveal_file in
// call order, so tests can compare exactly what reached the desktop. Nothing is really opened or
// shown.
class RecordingDesktop final : public DesktopFacilities {
 public:
  fs::path downloads;
  fs::path cache;
  // When false, both folder lookups fail with the same text, as on a desktop that cannot name
  // them.
  bool folders_known = true;
  std::optional<std::string> open_failure;  // what open_file answers when set
  std::vector<fs::path> opened;
  std::vector<fs::path> revealed;

  std::expected<void, std::string> open_uri(const std::string&) override { return {}; }
  std::expected<void, std::string> open_file(const fs::path& path) override {
    // Recorded before the failure is returned, so a test can still find the copy whose opening
    // failed.
    opened.push_back(path);
    if (open_failure) return std::unexpected(*open_failure);
    return {};
  }
  std::expected<void, std::string> reveal_file(const fs::path& path) override {
    revealed.push_back(path);
    return {};
  }
  std::expected<fs::path, std::string> downloads_folder() override {
    if (!folders_known) return std::unexpected("unknown path");
    return downloads;
  }
  std::expected<fs::path, std::string> cache_folder() override {
    if (!folders_known) return std::unexpected("unknown path");
    return cache;
  }
  bool window_focused() override { return true; }
  void present_window() override {}
  void notify(const std::string&, const std::string&) override {}
  void emit_event(std::string_view, std::string) override {}
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The form in which a command answers a path. Nothing is escaped, so it fits just paths without
// quotes, backslashes or control characters.
std::string json_string(const fs::path& path) { return "\"" + path.string() + "\""; }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // lstat looks at the item itself, so a symbolic link in place of a file would not pass with its
  // target's mode.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission bits together with setuid, setgid and sticky.
  return info.st_mode & 07777;
}

// Combines a real store and search index with a keyring held in memory, so the user's own keyring
// is not touched. Messages are stored first, then commands are run through run(), and the results
// are read from the disk and from the recording desktop.
class AttachmentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_mail_store(dir_.path() / "mail.db");
    // A fatal failure here also keeps the test body from running, so no test goes on without a
    // store.
    ASSERT_TRUE(store) << store.error().message;
    state_.mail = service::mail_service_new(std::move(*store), search_index_new(),
                                            KeyringStore(nullptr, /*memory_only=*/true));
    ASSERT_TRUE(mail().upsert_account(imap_account("acc", "acc@example.org")));
    ASSERT_TRUE(mail().upsert_folder(folder("acc_inbox", "acc", "INBOX", FolderType::Inbox)));
    // Neither folder is created here, nor its parent, so a command that writes there has to make
    // the whole path.
    desktop_.downloads = dir_.path() / "home" / "Downloads";
    desktop_.cache = dir_.path() / "cache" / "com.ostravine.tidewell";
    add_attachment_commands(table_);
  }

  const MailStore& mail() { return state_.mail->store(); }

  // Stores message `message_id` with one attachment `id` named `filename` holding `content`.
  void add_attachment(const std::string& id, const std::string& filename, const std::string& content,
                      const std::string& message_id = "m1") {
    Message m = message(message_id, "acc", "acc_inbox", 1);
    m.has_attachments = true;
    // The size is that of the plain content, while the data is stored as base64 and has to be
    // decoded by the commands. A message gets just this one attachment, so tests that add several
    // pass a different message_id for each.
    m.attachments = {Attachment{id, message_id, filename, "application/octet-stream", content.size(), std::nullopt,
                                base64_encode(content)}};
    auto stored = mail().store_message(m);
    ASSERT_TRUE(stored) << stored.error().message;
  }

  // Calls the entry's body on the test's thread whatever its runs value says, so files and
  // recorded calls can be checked as soon as it returns.
  CommandOutcome run(const std::string& name, const std::string& args_json) {
    const CommandEntry* entry = table_.find(name);
    if (entry == nullptr) return std::unexpected("no command " + name);
    return entry->body(CommandArgs{name, args_json}, CommandContext{state_, desktop_});
  }

  TempDir dir_;
  AppState state_;
  RecordingDesktop desktop_;
  CommandTable table_;
};

TEST_F(AttachmentCommandsTest, RunWhereTheirWorkAllows) {
  // Stops the test here if the command is missing, since the next line dereferences the entry.
  ASSERT_NE(table_.find("save_attachment"), nullptr);
  EXPECT_EQ(table_.find("save_attachment")->runs, CommandRuns::Spawned);
  EXPECT_EQ(table_.find("open_attachment")->runs, CommandRuns::Spawned);
  EXPECT_EQ(table_.find("show_in_folder")->runs, CommandRuns::Inline);
}

// The number goes in front of the name and rises until nothing has it: report.pdf, then (1)
// report.pdf, and with (2) taken by a folder, (3) report.pdf.
TEST_F(AttachmentCommandsTest, SavingAgainTakesTheNextFreeName) {
  add_attachment("att", "report.pdf", "%PDF-1 first");
  const fs::path first = desktop_.downloads / "report.pdf";
  EXPECT_EQ(run("save_attachment", R"({"id":"att"})"), json_string(first));
  EXPECT_EQ(run("save_attachment", R"({"id":"att"})"), json_string(desktop_.downloads / "(1) report.pdf"));
  // A folder of the next name counts as taken too.
  fs::create_directory(desktop_.downloads / "(2) report.pdf");
  EXPECT_EQ(run("save_attachment", R"({"id":"att"})"), json_string(desktop_.downloads / "(3) report.pdf"));

  // Read after the later saves, to show that the first file was not overwritten by them.
  EXPECT_EQ(read_file(first), "%PDF-1 first");
  EXPECT_EQ(read_file(desktop_.downloads / "(3) report.pdf"), "%PDF-1 first");
  // 0111 covers the execute bits of owner, group and others. The next check wants read and write
  // for the owner; what group and others may read is left open.
  EXPECT_EQ(mode_of(first) & 0111, 0u) << "never executable";
  EXPECT_EQ(mode_of(first) & 0600, 0600u);
  // Saving must not also open the file.
  EXPECT_TRUE(desktop_.opened.empty());
}

// A link counts as a taken name whether or not its target exists. With report.pdf and (1)
// report.pdf both links, the save has to end at (2) report.pdf.
TEST_F(AttachmentCommandsTest, SymbolicLinksInDownloadsAreNeverWrittenThrough) {
  add_attachment("att", "report.pdf", "attachment bytes");
  fs::create_directories(desktop_.downloads);
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // A dangling link would create its target; a live one would overwrite it.
  fs::create_symlink(outside / "created-through-link", desktop_.downloads / "report.pdf");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command runs.
  std::ofstream(outside / "victim") << "keep me";
  fs::create_symlink(outside / "victim", desktop_.downloads / "(1) report.pdf");

  EXPECT_EQ(run("save_attachment", R"({"id":"att"})"), json_string(desktop_.downloads / "(2) report.pdf"));
  EXPECT_EQ(read_file(desktop_.downloads / "(2) report.pdf"), "attachment bytes");
  // The dangling link's target would exist by now if the save had followed the link.
  EXPECT_FALSE(fs::exists(outside / "created-through-link"));
  EXPECT_EQ(read_file(outside / "victim"), "keep me");
  // The link has to stay as it was; replacing it with a regular file would also be wrong.
  EXPECT_TRUE(fs::is_symlink(desktop_.downloads / "report.pdf"));
}

// Just the last part of the name is kept, with both slash and backslash as separators, and a
// leading dot becomes an underscore. So ../../.profile gives _profile, and a name of two dots,
// which leaves nothing usable, gives the fallback "attachment".
TEST_F(AttachmentCommandsTest, NamesFromTheSenderStayInsideDownloads) {
  struct Case {
    const char* received;
    const char* written;
  };
  const Case cases[] = {
      {"../../.profile", "_profile"},
      {".bashrc", "_bashrc"},
      {"..\\..\\evil.pdf", "evil.pdf"},
      {"..", "attachment"},
  };
  // The index gives every case its own attachment and message, so no case depends on the one
  // before.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "att" + std::to_string(i);
    add_attachment(id, cases[i].received, "x", "m" + std::to_string(i));
    EXPECT_EQ(run("save_attachment", R"({"id":")" + id + R"("})"), json_string(desktop_.downloads / cases[i].written))
        << cases[i].received;
  }
  // Downloads lies two levels below the temporary folder, so ../../ followed literally would have
  // written right there.
  EXPECT_FALSE(fs::exists(dir_.path() / ".profile"));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.pdf"));
}

TEST_F(AttachmentCommandsTest, SavedAndOpenedFilesCarryTheInternetZoneMark) {
  fs::create_directories(desktop_.downloads);
  const fs::path probe = desktop_.downloads / "probe";
  std::ofstream(probe) << "";
  // Tries a user attribute on an empty file first, because some file systems refuse them; there
  // the mark could not be checked and the test is skipped.
  const bool supported = ::setxattr(probe.c_str(), "user.tidewell.probe", "1", 1, 0) == 0;
  // Removed before anything is saved, so Downloads holds no leftover of the check.
  fs::remove(probe);
  if (!supported) GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";

  add_attachment("att", "notes.txt", "hello");
  ASSERT_TRUE(run("save_attachment", R"({"id":"att"})"));
  ASSERT_EQ(run("open_attachment", R"({"id":"att"})"), "null");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  // The saved file and the copy made for opening are written to different folders, and both have
  // to carry the mark.
  for (const fs::path& written : {desktop_.downloads / "notes.txt", desktop_.opened[0]}) {
    char mark[64] = {};
    const ssize_t size = ::getxattr(written.c_str(), "user.zone.identifier", mark, sizeof mark);
    // 14 characters for the section line and 8 for the zone line, plus 2 for each line ending,
    // make 26. A missing mark gives -1 and stops the test, and no terminating null is counted,
    // hence the explicit length in the next line.
    ASSERT_EQ(size, 26) << written;
    EXPECT_EQ(std::string(mark, 26), "[ZoneTransfer]\r\nZoneId=3\r\n");
  }
}

TEST_F(AttachmentCommandsTest, OpeningWritesAFreshCopyPerOpenIntoTheMessagesCacheFolder) {
  add_attachment("a1", "notes.txt", "one", "<m1@example.org>");
  add_attachment("a2", "notes.txt", "two", "m2");
  EXPECT_EQ(run("open_attachment", R"({"id":"a1"})"), "null");
  EXPECT_EQ(run("open_attachment", R"({"id":"a1"})"), "null");
  EXPECT_EQ(run("open_attachment", R"({"id":"a2"})"), "null");

  // The angle brackets of the message id become underscores in the folder name, while the at sign
  // and the dot stay.
  const fs::path m1_folder = desktop_.cache / "attachments" / "_m1@example.org_";
  const fs::path m2_folder = desktop_.cache / "attachments" / "m2";
  // The second opening of a1 gets a numbered copy, so a program still using the first keeps its
  // file. The attachment of m2 has the same name but its own folder, so it needs no number.
  EXPECT_EQ(desktop_.opened, (std::vector<fs::path>{m1_folder / "notes.txt", m1_folder / "(1) notes.txt",
                                                    m2_folder / "notes.txt"}));
  EXPECT_EQ(read_file(m2_folder / "notes.txt"), "two");
  // The cache is the user's alone: copies 0600, folders 0700.
  EXPECT_EQ(mode_of(m1_folder / "notes.txt"), 0600u);
  // The exact mode is compared, so any access for group or others would fail the test.
  EXPECT_EQ(mode_of(m1_folder), 0700u);
  // Downloads did not exist at the start, so its absence shows that opening wrote nothing there.
  EXPECT_FALSE(fs::exists(desktop_.downloads));
}

TEST_F(AttachmentCommandsTest, AFileWithoutAProgramFailsAndTheCopyStays) {
  add_attachment("att", "notes.xyz", "data");
  desktop_.open_failure = "No application is registered as handling this file";
  // The error names the file as the user knows it, without the cache path, followed by the
  // desktop's own text.
  EXPECT_EQ(run("open_attachment", R"({"id":"att"})").error(),
            "No app could open notes.xyz: No application is registered as handling this file");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  EXPECT_EQ(read_file(desktop_.opened[0]), "data");
}

// For a type that could run, open_attachment does what saving does: the file goes to Downloads
// without execute permission and the answer is its path instead of null. A type is recognised by
// the extension or, for a name without one, by the content.
TEST_F(AttachmentCommandsTest, RunnableTypesAreSavedNotOpened) {
  // A real program of the running system supplies genuine ELF bytes; the first 4096 are enough.
  std::ifstream elf_file("/bin/true", std::ios::binary);
  std::string elf(4096, '\0');
  elf_file.read(elf.data(), static_cast<std::streamsize>(elf.size()));
  // Cut to what was really read, since the program may be shorter than the buffer.
  elf.resize(static_cast<std::size_t>(elf_file.gcount()));
  // The literal is split because E is a hexadecimal digit and would otherwise be taken into the \x
  // escape.
  ASSERT_TRUE(elf.starts_with("\x7F" "ELF"));

  struct Case {
    const char* filename;
    std::string content;
  };
  const Case cases[] = {
      {"setup.EXE", "MZ"},                          // Windows' own list, any letter case
      {"invoice.pdf.js", "alert(1)"},
      {"launcher.desktop", "[Desktop Entry]\nExec=sh -c true\n"},
      {"install.sh", "echo hi\n"},
      {"Tool.AppImage", "x"},
      {"update.deb", "!<arch>\n"},
      {"app.flatpakref", "[Flatpak Ref]\n"},
      {"editor.snap", std::string("hsqs\0\0\0\0", 8)},  // the software centre installs it
      {"extra.flatpakrepo", "[Flatpak Repo]\n"},           // adds a source of software
      {"program", elf},                             // no extension: known by its content
      {"run-me", "#!/bin/sh\nrm -rf ~\n"},
      {"script", "#!/usr/bin/env python3\nprint(1)\n"},
      {"tool.pl", "print 1;\n"},                     // only the guessed type says so
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "att" + std::to_string(i);
    add_attachment(id, cases[i].filename, cases[i].content, "m" + std::to_string(i));
    auto answer = run("open_attachment", R"({"id":")" + id + R"("})");
    const fs::path saved = desktop_.downloads / cases[i].filename;
    // A path as the answer, where an opened file gives null, tells the two outcomes apart.
    EXPECT_EQ(answer, json_string(saved)) << cases[i].filename;
    EXPECT_EQ(read_file(saved), cases[i].content) << cases[i].filename;
    EXPECT_EQ(mode_of(saved) & 0111, 0u) << cases[i].filename;
  }
  // Covers the whole list: not one of these files was handed to the desktop.
  EXPECT_TRUE(desktop_.opened.empty());

  // Harmless types are opened, also when the bytes would run under another name.
  add_attachment("text", "notes.txt", "#!/bin/sh\n", "m_text");
  // The same bytes were saved instead of opened under the name "program"; with a .jpg name the
  // image type decides.
  add_attachment("image", "photo.jpg", elf, "m_image");
  EXPECT_EQ(run("open_attachment", R"({"id":"text"})"), "null");
  EXPECT_EQ(run("open_attachment", R"({"id":"image"})"), "null");
  EXPECT_EQ(desktop_.opened.size(), 2u);
}

// The path is resolved first and then has to be one of the two folders or lie inside one. Dots and
// links are therefore judged by where they lead, not by how the path is written.
TEST_F(AttachmentCommandsTest, ShowInFolderRevealsOnlyItemsInsideTheTwoFolders) {
  add_attachment("att", "report.pdf", "x");
  auto saved = run("save_attachment", R"({"id":"att"})");
  ASSERT_TRUE(saved);
  const fs::path file = desktop_.downloads / "report.pdf";
  fs::create_directories(desktop_.cache / "attachments");
  // Its name starts with the same letters as Downloads, so a plain comparison of text prefixes
  // would wrongly accept what is in it.
  const fs::path sibling = dir_.path() / "home" / "Downloads2";
  fs::create_directories(sibling);
  std::ofstream(sibling / "report.pdf") << "x";
  // The link itself lies in Downloads but leads to the sibling folder, so it has to be refused.
  fs::create_symlink(sibling / "report.pdf", desktop_.downloads / "link-out.pdf");

  struct Case {
    // What the desktop has to receive, which can differ from the path asked for:
    // Downloads/../Downloads/report.pdf is revealed as Downloads/report.pdf.
    fs::path path;
    std::optional<fs::path> revealed;  // none: refused
  };
  const Case cases[] = {
      {file, file},
      {desktop_.downloads / ".." / "Downloads" / "report.pdf", file},
      {desktop_.downloads, desktop_.downloads},
      {desktop_.cache / "attachments", desktop_.cache / "attachments"},
      {sibling / "report.pdf", std::nullopt},
      {desktop_.downloads / ".." / "Downloads2" / "report.pdf", std::nullopt},
      {desktop_.downloads / "link-out.pdf", std::nullopt},
      {dir_.path() / "mail.db", std::nullopt},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the comparison below sees this call alone.
    desktop_.revealed.clear();
    auto answer = run("show_in_folder", R"({"path":")" + c.path.string() + R"("})");
    if (c.revealed) {
      EXPECT_EQ(answer, "null") << c.path;
      EXPECT_EQ(desktop_.revealed, std::vector<fs::path>{*c.revealed}) << c.path;
    } else {
      EXPECT_EQ(answer, std::unexpected<std::string>("Only saved attachments can be shown")) << c.path;
      EXPECT_TRUE(desktop_.revealed.empty()) << c.path;
    }
  }
}

TEST_F(AttachmentCommandsTest, Failures) {
  EXPECT_EQ(run("save_attachment", "{}").error(),
            "invalid args `id` for command `save_attachment`: command save_attachment missing required key id");
  // An unknown attachment id is answered with this bare word.
  EXPECT_EQ(run("open_attachment", R"({"id":"missing"})").error(), "attachment");
  // A deleted file is reported as missing, not as lying outside.
  fs::create_directories(desktop_.downloads);
  // The path would lie inside Downloads, so the missing file is what the error has to be about.
  EXPECT_EQ(run("show_in_folder", R"({"path":")" + (desktop_.downloads / "gone.pdf").string() + R"("})").error(),
            "No such file or directory (os error 2)");

  add_attachment("att", "report.pdf", "x");
  // The attachment exists, so both commands get as far as asking for their folder and pass the
  // desktop's text on.
  desktop_.folders_known = false;
  EXPECT_EQ(run("save_attachment", R"({"id":"att"})").error(), "unknown path");
  EXPECT_EQ(run("open_attachment", R"({"id":"att"})").error(), "unknown path");
  // Restored so that the next failure comes from the file system, not from the folder lookup.
  desktop_.folders_known = true;

  // Downloads is a file: the operating system's text.
  fs::remove_all(desktop_.downloads);
  // Creates an empty regular file where the folder should be; its parent is still there from the
  // create_directories call above.
  std::ofstream(desktop_.downloads) << "";
  EXPECT_EQ(run("save_attachment", R"({"id":"att"})").error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tidewell::desktop
