// The worker's profile file: where it lives under the home folder and how it is written. The file
// holds the workspace access token, so it is private to the user (0600 in folders created 0700)
// and replaced atomically: a reader sees the old file or the new one, never a partial one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// A profile name is a single path component of letters, digits, '.', '_' and '-', not "." or "..".
bool is_valid_profile_name(std::string_view name);

// home/.orvex/profiles/<profile>/config.json
std::filesystem::path profile_file_path(const std::filesystem::path& home,
                                        std::string_view profile);

// True when the path names a regular file (a symbolic link to one counts).
bool regular_file_exists(const std::filesystem::path& path);

// Writes content to a temporary file beside `file`, flushes it to disk and renames it over `file`.
// Missing folders are created with mode 0700; the file gets mode 0600.
std::expected<void, std::string> write_private_file_atomically(const std::filesystem::path& file,
                                                               std::string_view content);
