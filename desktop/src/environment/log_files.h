// The daemon log's files: `daemon.log` and its old files `daemon.log.1` (the newest) up to
// `daemon.log.<keep>`. Writes lines in batches and rotates between two lines, so a line never
// spans two files. Only the log's writer thread calls `write_log_lines` (see daemon_log.h); it may
// wait as long as the file system does.
//
// Every file is opened as the log is (`open_private_file`): a regular file of this user's, mode
// 0600, never through a symbolic link. An old file that is a link, another user's or no regular
// file is never renamed, replaced or written: while one is in the chain the log is not rotated and
// grows past the limit, so that no line is lost; the refusal is said once on standard error, and
// rotation resumes by itself once the file is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace orvex {

struct LogLimits {
  std::uint64_t rotate_bytes;  // daemon.log is rotated before a line would take it past this
  unsigned keep_files;         // old files kept; the oldest beyond them is dropped
};

// The build's limits, each replaced by `ORVEX_LOG_ROTATE_BYTES` or `ORVEX_LOG_KEEP_FILES` when that
// variable holds a number (rotate bytes at least 1, keep files at most 9). Read afresh on each
// call.
LogLimits log_limits();

// Appends `lines`, each a whole line with its line feed, in one open–write–close of daemon.log (a
// few large writes), rotating between two lines where the next would take the file past
// `rotate_bytes`; a line longer than that gets a file of its own. The file is not kept open
// afterwards, so a deleted or moved log is created again by the next batch. Silent when the log
// cannot be opened or written, as the daemon log always was. `after_write` is called after every
// write to the file: the caller's sign that the file system is making progress.
void write_log_lines(std::span<const std::string> lines, const LogLimits& limits,
                     const std::function<void()>& after_write = {});

}  // namespace orvex
