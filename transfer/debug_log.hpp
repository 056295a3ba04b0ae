#pragma once
// The client debug log (ten rotating files per login under the transfer folder) and the
// per-login, per-day transfer logs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace corvane::transfer {

// Line feeds and carriage returns become one space each.
std::string flatten_log_line(std::string_view text);
// Drops spaces, full stops and underscores from both ends; the result views the input.
std::string_view trim_log_name_segment(std::string_view text);

struct DebugLogAppendResult {
  std::string dir;
  std::string file_path;
  std::uint64_t written_lines = 0;
  Answer to_json() const;
};

// The login part of the client debug log's file names ("unknown" when nothing usable remains).
std::string client_log_login_part(const std::optional<std::string>& owner_login);

std::expected<DebugLogAppendResult, std::string> append_client_debug_log_lines(
    const std::optional<std::string>& preferred_path, const std::optional<std::string>& owner_login,
    const std::vector<std::string>& lines);

// Transfer log name rules.
std::string sanitize_log_name_part(std::string_view text, std::string_view fallback);
std::string sanitize_log_date(std::string_view text);
std::string sanitize_log_time(std::string_view text);

std::expected<std::string, std::string> append_transfer_debug_log_lines(const std::string& dir_path,
                                                                        const std::optional<std::string>& owner_login,
                                                                        const std::string& date_stamp,
                                                                        const std::vector<std::string>& lines);

// The five debug arguments of a relay transfer.
struct TransferLogTarget {
  std::optional<std::string> dir;
  std::optional<std::string> owner_login;
  std::optional<std::string> date_stamp;
  std::optional<std::string> time_stamp;
  std::optional<std::int64_t> file_message_id;
};

// Appends one native step line; never fails, a line that cannot be written is lost.
void write_transfer_log_line(const TransferLogTarget& target, std::string_view tag, std::string_view message);

}  // namespace corvane::transfer
