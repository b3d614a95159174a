#pragma once
// The requests the page sends for a conversation action and its Undo: an action word on the
// folder the row shows the conversation in, and the Undo built from the action's answer.
#include <string>
#include <string_view>

#include "service/actions.h"

namespace tidewell::testing {

inline MessageAction from_row(std::string_view word, std::string row_folder) {
  MessageAction a;
  a.action = std::string(word);
  a.from_folder_id = std::move(row_folder);
  return a;
}

inline MessageAction undo_of(const service::MovedMessages& moved) {
  MessageAction a;
  a.target_folder_id = moved.from_folder_id;
  a.from_folder_id = moved.to_folder_id;
  a.messages = moved.messages;
  return a;
}

}  // namespace tidewell::testing
