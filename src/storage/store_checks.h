#pragma once
// What open_mail_store finds out about a file before it uses it. Besides refusing a file that is
// not a database or has lost its accounts table, it reads every page once and refuses a file
// whose check finds damage (Storage: kStoreDamagedText, then what the check found in
// parentheses), and it refuses a file this process cannot write to (SQLite's "attempt to write a
// readonly database"). A refused file is left as it is.
#include <string_view>

namespace tidewell {

inline constexpr std::string_view kStoreDamagedText = "the file's check found damage";

}  // namespace tidewell
