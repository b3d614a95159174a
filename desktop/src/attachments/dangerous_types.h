#pragma once
// Whether handing a file to its default program could run code, so that the open command
// saves it instead.
#include <string_view>

namespace tidewell::desktop::attachments {

// True when the file written under the safe form of `received_name` with this content is a
// program, a script, a launcher or an installer package: by its extension (Windows' runnable
// types and this desktop's own: .desktop .sh .run .appimage .deb .rpm .flatpakref .flatpakrepo
// .snap), by the type GIO guesses from the name and the first bytes (the guess the
// default-program lookup makes), and, for a name that says nothing about its type, by an ELF,
// DOS/PE or "#!" start.
bool is_dangerous_file(std::string_view received_name, std::string_view content);

}  // namespace tidewell::desktop::attachments
