#pragma once
// The names attachments are written under: the sender's name made safe for one folder entry,
// and the numbered names tried when that one is taken.
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell::desktop::attachments {

// sanitize_filename's result (one path component, never empty), with a leading "." turned
// into "_": a saved ".bashrc" must not become a hidden file a shell or a program reads.
std::string safe_file_name(std::string_view received);

// "({n}) {safe}", with the part of `safe` before its extension cut (on a character boundary)
// when the whole would be longer than a file name may be.
std::string numbered_file_name(std::size_t n, std::string_view safe);

}  // namespace tidewell::desktop::attachments
