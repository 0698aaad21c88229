// The program's support log: every GLib log line of the process (ours under the domain
// "qebo-client", GTK's and WebKit's under theirs) goes to the session's journal where there is
// one, and always to a file of its own under the user's state folder, rotated at a fixed size
// with a fixed number of old files kept, so the folder never grows past a known bound. A write
// that fails (disk full, folder not writable) is dropped: the log never stops the program.
// Window-free (GLib only), so its tests need no display.
#pragma once

#include "shell/line_budget.hpp"

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace support_log {

// "$XDG_STATE_HOME/qebo-client" (by default ~/.local/state/qebo-client).
std::string log_directory();
inline constexpr const char* kFileName = "qebo-client.log";
// A file is rotated before a line would take it past this size; "qebo-client.log.1" is the
// newest old file, and at most kOldFiles of them are kept: at most 4 × 1 MiB in all.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;
inline constexpr unsigned kOldFiles = 3;

// The file part of the log. Thread-safe. Opens the file when a line first needs it and again
// after a failure; every failure only loses the line it was for.
class RotatingFile {
public:
    RotatingFile(std::string directory, std::string name = kFileName, std::size_t max_bytes = kMaxFileBytes,
                 unsigned old_files = kOldFiles);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Appends `line` (which ends with its own newline) whole, or not at all.
    void append(std::string_view line);
    std::string path() const;

private:
    bool open_locked();
    void rotate_locked();

    std::mutex mutex_;
    const std::string directory_;
    const std::string name_;
    const std::size_t max_bytes_;
    const unsigned old_files_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// One line of the file: "2026-12-17 20:01:02.123 WARNING qebo-client: <message>\n". Control
// characters of the message (a newline that would start a forged line, say) are written as
// escapes, and bytes that are not UTF-8 as U+FFFD.
std::string format_line(GDateTime* local_time, GLogLevelFlags level, std::string_view domain, std::string_view message);

// A message with its control characters escaped and invalid UTF-8 replaced, as format_line
// writes it.
std::string printable(std::string_view message);

// Installs the writer for the whole process (once; later calls do nothing). Lines logged before
// this go to GLib's default writer.
void install();
// Whether the journal takes the lines (known once install has run).
bool to_journal();

using shell::LineBudget;

}  // namespace support_log
