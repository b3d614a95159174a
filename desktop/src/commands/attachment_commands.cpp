// save_attachment and open_attachment (spawned: they may wait on the provider and write files)
// and show_in_folder (inline).
#include <fmt/core.h>


#include "attachments/dangerous_types.h"
#include "attachments/downloaded_file.h"
#include "attachments/file_names.h"
#include "attachments/shown_paths.h"
#include "commands/command_table.h"
#include "json/writer.h"
#include "records/command_args.h"
#include "service/attachments.h"

namespace tidewell::desktop {
namespace {

using attachments::FileUse;

// A command must answer JSON text, so a bare path has to be quoted and escaped before it is
// returned.
std::string json_text(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Shared by save_attachment and by the dangerous branch of open_attachment. Both answer the
// written file's path as a JSON string, while a real opening answers null, and that difference
// tells the page what happened.
CommandOutcome save_into_downloads(const service::AttachmentContent& content, DesktopFacilities& desktop) {
  auto downloads = desktop.downloads_folder();
  if (!downloads) return std::unexpected(downloads.error());
  // The answer is built from the path returned here, not from the attachment's name, because the
  // file may get a numbered name when that name is taken.
  auto path = attachments::write_downloaded_file(*downloads, content.attachment.filename, content.bytes,
                                                 FileUse::Saved);
  if (!path) return std::unexpected(path.error());
  return json_text(attachments::path_text(*path));
}

CommandOutcome save_attachment(const CommandArgs& args, const CommandContext& context) {
  auto id = deserialize_text(args.command, "id", args.json);
  if (!id) return std::unexpected(id.error());
  auto content = service::load_attachment_bytes(*context.state.mail, *id);
  if (!content) return command_failure(content.error());
  return save_into_downloads(*content, context.desktop);
}

// A type that could run code is saved to Downloads rather than opened; the page tells the
// user where it went.
CommandOutcome open_attachment(const CommandArgs& args, const CommandContext& context) {
  auto id = deserialize_text(args.command, "id", args.json);
  if (!id) return std::unexpected(id.error());
  auto content = service::load_attachment_bytes(*context.state.mail, *id);
  if (!content) return command_failure(content.error());
  const Attachment& attachment = content->attachment;
  // The check looks at the bytes as well as the name, so it comes after loading and before a copy
  // reaches the cache folder or a program.
  if (attachments::is_dangerous_file(attachment.filename, content->bytes)) {
    return save_into_downloads(*content, context.desktop);
  }

  auto cache = context.desktop.cache_folder();
  if (!cache) return std::unexpected(cache.error());
  // One folder per message, so equal names from different messages do not number each other.
  const auto folder = *cache / "attachments" / attachments::safe_file_name(attachment.message_id);
  auto path = attachments::write_downloaded_file(folder, attachment.filename, content->bytes, FileUse::OpenedCopy);
  if (!path) return std::unexpected(path.error());
  // When no program opens the file, the call is rejected but the copy stays in the cache folder.
  if (auto opened = context.desktop.open_file(*path); !opened) {
    return std::unexpected(fmt::format("No app could open {}: {}", attachment.filename, opened.error()));
  }
  return "null";
}

CommandOutcome show_in_folder(const CommandArgs& args, const CommandContext& context) {
  auto path = deserialize_text(args.command, "path", args.json);
  if (!path) return std::unexpected(path.error());
  std::vector<std::filesystem::path> roots;
  // A folder the desktop cannot name is left out instead of failing the call, so a file in the
  // other one can still be shown. The loop variable is a copy, since initializer list elements are
  // const, and may be moved from.
  for (auto root : {context.desktop.downloads_folder(), context.desktop.cache_folder()}) {
    if (root) roots.push_back(std::move(*root));
  }
  // The path comes from the page, so it is resolved against the known folders first, and only the
  // resolved path goes to the file manager.
  auto shown = attachments::resolve_shown_path(*path, roots);
  if (!shown) return std::unexpected(shown.error());
  if (auto revealed = context.desktop.reveal_file(*shown); !revealed) return std::unexpected(revealed.error());
  return "null";
}

}  // namespace

void add_attachment_commands(CommandTable& table) {
  table.add("save_attachment", CommandRuns::Spawned, save_attachment);
  table.add("open_attachment", CommandRuns::Spawned, open_attachment);
  table.add("show_in_folder", CommandRuns::Inline, show_in_folder);
}

}  // namespace tidewell::desktop
