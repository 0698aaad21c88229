/*
 * The support log's writing side. install makes write_line GLib's writer for the process.
 * write_line builds each line with format_line and printable, appends it to a RotatingFile, then
 * hands it to the journal or the terminal. RotatingFile opens its file lazily under its mutex,
 * counts the bytes written, and shifts the file down a numbered chain when the next line would
 * pass its bound.
 */
#include "lib/support_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace support_log {

std::string log_directory() { return std::string(g_get_user_state_dir()) + "/qebo-client"; }

RotatingFile::RotatingFile(std::string directory, std::string name, std::size_t max_bytes, unsigned old_files)
    : directory_(std::move(directory)), name_(std::move(name)), max_bytes_(max_bytes), old_files_(old_files) {}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) close(fd_);
}

std::string RotatingFile::path() const { return directory_ + "/" + name_; }

bool RotatingFile::open_locked() {
    if (fd_ >= 0) return true;
    // Only the user reads what the program did.
    if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) return false;
    fd_ = open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd_ < 0) return false;
    struct stat st {};
    // The count starts from what the file already holds, so a file left by an earlier run counts
    // toward the bound; if fstat fails it starts at 0.
    size_ = fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    return true;
}

void RotatingFile::rotate_locked() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    const std::string base = path();
    // With no old files kept, the file is simply removed. With 3 kept, .2 goes to .3, .1 to .2,
    // then the file itself to .1; each failed rename is ignored.
    if (old_files_ == 0) {
        (void)unlink(base.c_str());
        return;
    }
    // The oldest one kept is overwritten by the one before it.
    for (unsigned k = old_files_; k > 1; --k)
        (void)rename((base + "." + std::to_string(k - 1)).c_str(), (base + "." + std::to_string(k)).c_str());
    (void)rename(base.c_str(), (base + ".1").c_str());
}

void RotatingFile::append(std::string_view line) {
    if (line.empty()) return;
    // A single line never takes a file past its bound: its end is cut, its newline kept.
    std::string cut;
    // With a 1 MiB bound, a 2 MiB line keeps its first 1,048,575 bytes plus a newline, exactly
    // 1,048,576. A bound of 0 leaves only the newline.
    if (line.size() > max_bytes_) {
        cut.assign(line.substr(0, max_bytes_ > 0 ? max_bytes_ - 1 : 0));
        cut.push_back('\n');
        line = cut;
    }
    std::lock_guard lock(mutex_);
    if (!open_locked()) return;
    // Example: 1,048,000 bytes plus a 600-byte line gives 1,048,600 > 1,048,576, so the file
    // rotates. An empty file takes any line, so one rotation is always enough.
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
        rotate_locked();
        if (!open_locked()) return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // disk full, say: the rest of this line is lost, nothing else
        done += static_cast<std::size_t>(n);
    }
    // Only bytes actually written are counted, so after a short write size_ still matches the
    // file.
    size_ += done;
}

std::string printable(std::string_view message) {
    gchar* valid = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
    std::string out;
    out.reserve(message.size());
    // Bytes 0x80 and above are kept, since after g_utf8_make_valid they belong to valid
    // characters. Other control bytes become escapes, 0x1b as \x1b.
    for (const char* p = valid; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    g_free(valid);
    return out;
}

namespace {

// Tested from the most severe level down, so a flag word that also carries G_LOG_FLAG_FATAL or
// G_LOG_FLAG_RECURSION still gets its level's word.
const char* level_word(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return "ERROR";
    if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
    if (level & G_LOG_LEVEL_WARNING) return "WARNING";
    if (level & G_LOG_LEVEL_MESSAGE) return "MESSAGE";
    if (level & G_LOG_LEVEL_INFO) return "INFO";
    return "DEBUG";
}

}  // namespace

std::string format_line(GDateTime* local_time, GLogLevelFlags level, std::string_view domain, std::string_view message) {
    std::string line;
    if (gchar* stamp = g_date_time_format(local_time, "%Y-%m-%d %H:%M:%S")) {
        line = stamp;
        g_free(stamp);
        char ms[16];
        // Microseconds become milliseconds: 123456 µs is written ".123". If the time cannot be
        // formatted, the line starts with the space before the level.
        std::snprintf(ms, sizeof ms, ".%03d", g_date_time_get_microsecond(local_time) / 1000);
        line += ms;
    }
    line += ' ';
    line += level_word(level);
    line += ' ';
    line += domain.empty() ? std::string_view("-") : domain;
    line += ": ";
    line += printable(message);
    line += '\n';
    return line;
}

namespace {

struct Writer {
    RotatingFile file{log_directory()};
    bool journal = false;
    bool terminal = false;
};

Writer* g_writer = nullptr;

GLogWriterOutput write_line(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer data) {
    auto* w = static_cast<Writer*>(data);
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        const GLogField& f = fields[i];
        auto text = [&f] {
            // A negative length marks a NUL-terminated value, as in GLib's structured fields.
            return f.length < 0 ? std::string_view(static_cast<const char*>(f.value))
                                : std::string_view(static_cast<const char*>(f.value), static_cast<std::size_t>(f.length));
        };
        if (g_strcmp0(f.key, "GLIB_DOMAIN") == 0 && f.value) domain = text();
        if (g_strcmp0(f.key, "MESSAGE") == 0 && f.value) message = text();
    }
    // Debug lines only when asked for (G_MESSAGES_DEBUG), as GLib's own writer does; the rest,
    // information lines included, are what support reads.
    if ((level & G_LOG_LEVEL_DEBUG) && g_log_writer_default_would_drop(level, domain.empty() ? nullptr : std::string(domain).c_str()))
        return G_LOG_WRITER_HANDLED;

    GDateTime* now = g_date_time_new_now_local();
    w->file.append(format_line(now, level, domain, message));
    g_date_time_unref(now);

    // When journald handles the line, the terminal copy is skipped. Otherwise the terminal gets
    // only message level and above.
    if (w->journal) {
        if (g_log_writer_journald(level, fields, n_fields, data) == G_LOG_WRITER_HANDLED) return G_LOG_WRITER_HANDLED;
    }
    // Someone started the program from a terminal: they see what goes wrong as it happens.
    if (w->terminal && !(level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)))
        (void)g_log_writer_standard_streams(level, fields, n_fields, data);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto* w = new Writer();  // lives as long as the process: any thread may log until it ends
        // The journal is used when stderr already goes to it or when its socket exists.
        w->journal = g_log_writer_is_journald(fileno(stderr)) ||
                     g_file_test("/run/systemd/journal/socket", G_FILE_TEST_EXISTS);
        w->terminal = isatty(fileno(stderr)) != 0;
        g_writer = w;
        g_log_set_writer_func(write_line, w, nullptr);
    });
}

bool to_journal() { return g_writer && g_writer->journal; }

}  // namespace support_log
