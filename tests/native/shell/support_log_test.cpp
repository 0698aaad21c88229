// The support log without a window: the rotated file (its bound over many lines, an unwritable
// folder), the line format (no forged lines), the line budget on a hand-moved clock, and what the
// page's "write_log" accepts.
#include "lib/support_log.hpp"
#include "lib/write_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// `mkdtemp` makes a fresh folder for each case. The destructor gives the owner full rights back
// before deleting, so folders a test made unwritable can still be removed. It uses the
// `error_code` overloads so cleanup never throws.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/qebo-log-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
};

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RotatingFile, NeverGrowsPastItsBoundAndKeepsTheNewestLines) {
    struct Case {
        std::size_t max_bytes;
        unsigned old_files;
        std::size_t line_bytes;
        int lines;
    };
    // The last case writes 80-byte lines against a 50-byte bound, so each line must be cut down.
    // The third case keeps no old files, so rotation can only discard.
    for (const Case c : {Case{100, 2, 10, 1000}, Case{1000, 3, 37, 500}, Case{64, 0, 16, 50}, Case{50, 1, 80, 5}}) {
        SCOPED_TRACE(testing::Message() << "max " << c.max_bytes << " old " << c.old_files << " line " << c.line_bytes);
        TempDir dir;
        support_log::RotatingFile file((dir.path / "nested" / "log").string(), "app.log", c.max_bytes, c.old_files);
        std::string last;
        for (int i = 0; i < c.lines; ++i) {
            // Each line is numbered, padded with `x` and ended with a newline. For example,
            // `line_bytes` 10 and `i` 7 give "7:xxxxxxx\n", exactly 10 bytes.
            std::string line = std::to_string(i) + ":";
            line.resize(c.line_bytes - 1, 'x');
            line.push_back('\n');
            file.append(line);
            // Expects the newest line in full. A line longer than the bound is kept as its first
            // `max_bytes - 1` bytes plus a newline, so 80 bytes against 50 become 49 bytes and
            // "\n".
            last = line.size() > c.max_bytes ? line.substr(0, c.max_bytes - 1) + "\n" : line;
        }
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path / "nested" / "log")) {
            ++files;
            EXPECT_LE(fs::file_size(e.path()), c.max_bytes) << e.path();
        }
        // At most the current file plus `old_files` numbered ones.
        EXPECT_LE(files, 1 + c.old_files);
        const std::string current = read_all(dir.path / "nested" / "log" / "app.log");
        // Guards the `substr` below, which would throw if the file were shorter than the expected
        // tail.
        ASSERT_GE(current.size(), last.size());
        EXPECT_EQ(current.substr(current.size() - last.size()), last);
        // Only the user reads it.
        struct stat st {};
        ASSERT_EQ(stat((dir.path / "nested" / "log" / "app.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Only when far more was written than fits must the oldest kept number exist. For the
        // first case, 1000 lines of 10 bytes make 10000 bytes against 200, so app.log.2 is there.
        if (c.old_files > 0 && c.lines * c.line_bytes > 2 * c.max_bytes) {
            EXPECT_TRUE(fs::exists(dir.path / "nested" / "log" / ("app.log." + std::to_string(c.old_files))));
        }
        // No rotated file ever carries a number past `old_files`.
        EXPECT_FALSE(fs::exists(dir.path / "nested" / "log" / ("app.log." + std::to_string(c.old_files + 1))));
    }
}

TEST(RotatingFile, AFolderThatCannotBeMadeCostsOnlyTheLines) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // log tries to make a folder beneath it.
    std::ofstream(dir.path / "plain-file") << "not a folder";
    support_log::RotatingFile file((dir.path / "plain-file" / "log").string(), "app.log", 100, 1);
    // Appending into a folder that cannot exist must neither throw nor touch the file in its way.
    for (int i = 0; i < 100; ++i) file.append("a line\n");
    EXPECT_EQ(read_all(dir.path / "plain-file"), "not a folder");
}

TEST(RotatingFile, AFolderItCannotWriteCostsOnlyTheLines) {
    TempDir dir;
    // A plain file where the log's folder should be: no one, root included, can make the folder.
    { std::ofstream(dir.path / "log") << "not a folder"; }
    support_log::RotatingFile file((dir.path / "log" / "state").string(), "app.log", 100, 1);
    for (int i = 0; i < 100; ++i) file.append("a line\n");
    // The log's folder is never created, and the plain file keeps its content.
    EXPECT_FALSE(fs::exists(dir.path / "log" / "state"));
    EXPECT_EQ(read_all(dir.path / "log"), "not a folder");
}

// A failed open is not remembered. The first line is dropped rather than held back, and the next
// append opens the file anew.
TEST(RotatingFile, AFileThatCannotBeOpenedIsTriedAgainLater) {
    TempDir dir;
    // A folder where the file should be: nothing can be written, and nothing else happens.
    fs::create_directories(dir.path / "app.log");
    support_log::RotatingFile file(dir.path.string(), "app.log", 100, 1);
    file.append("lost\n");
    fs::remove(dir.path / "app.log");
    file.append("kept\n");
    EXPECT_EQ(read_all(dir.path / "app.log"), "kept\n");
}

TEST(FormatLine, OneLineWhateverTheMessageHolds) {
    // The seconds carry microseconds, of which the line shows only milliseconds (.123).
    GDateTime* t = g_date_time_new_local(2026, 12, 17, 20, 1, 2.123456);
    struct Case {
        std::string message;
        std::string written;
    };
    // Line breaks, tabs and escape characters are written as backslash sequences. NUL and invalid
    // UTF-8 become the UTF-8 replacement character, and valid multibyte text passes through
    // unchanged.
    for (const Case& c : {Case{"plain", "plain"}, Case{"two\nlines", "two\\nlines"}, Case{"cr\rtab\t", "cr\\rtab\\t"},
                          Case{std::string("nul\0x", 5), "nul\xef\xbf\xbdx"}, Case{"\x1b[31mred", "\\x1b[31mred"},
                          Case{"bad \xff utf-8", "bad \xef\xbf\xbd utf-8"}, Case{"中文", "中文"}}) {
        const std::string line = support_log::format_line(t, G_LOG_LEVEL_WARNING, "qebo-client", c.message);
        EXPECT_EQ(line, "2026-12-17 20:01:02.123 WARNING qebo-client: " + c.written + "\n") << c.message;
        // The only newline is the final one, so no message can start a line of its own.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
    // An empty domain is written as "-".
    EXPECT_EQ(support_log::format_line(t, G_LOG_LEVEL_INFO, "", "x"), "2026-12-17 20:01:02.123 INFO -: x\n");
    g_date_time_unref(t);
}

TEST(LineBudget, ABurstThenOneLineAPeriodTheRestCountedAndSummedOnceASecond) {
    // Burst of 3, then one line per 500ms, with the count of refused lines reported at most once a
    // second. The clock is moved by hand through explicit time points.
    shell::LineBudget budget(3, 500ms, 1s);
    const auto t0 = shell::LineBudget::Clock::time_point{} + 100s;
    int taken = 0;
    // Ten lines at one instant: 3 taken, 7 refused and counted. The summary hands back 7 and
    // starts a new count.
    for (int i = 0; i < 10; ++i) taken += budget.take(t0);
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(budget.summary(t0), 7u);
    EXPECT_EQ(budget.take(t0 + 100ms), false);
    EXPECT_EQ(budget.summary(t0 + 900ms), 0u);  // within a second of the last one
    EXPECT_EQ(budget.take(t0 + 500ms), true);   // one line per half second
    EXPECT_EQ(budget.take(t0 + 600ms), false);
    // The refusals at +100ms and +600ms make 2, reported a full second after the last summary.
    EXPECT_EQ(budget.summary(t0 + 1s), 2u);
    EXPECT_EQ(budget.summary(t0 + 5s), 0u);     // nothing left out since
    // A long quiet time gives back the burst, never more.
    taken = 0;
    // After an hour only the burst of 3 comes back. The 7 refusals stay pending because no summary
    // was asked for.
    for (int i = 0; i < 10; ++i) taken += budget.take(t0 + 1h);
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(budget.pending(), 7u);
}

TEST(ReadPageLine, TakesTheThreeLevelsAndRefusesEverythingElseByName) {
    struct Case {
        shell::Json args;
        std::string refusal;  // empty: taken
    };
    // One byte over each limit. The refusals below name the limits as 260 and 4096 bytes.
    const std::string long_message(support_log::kMaxMessageBytes + 1, 'm');
    const std::string long_source(support_log::kMaxSourceBytes + 1, 's');
    // Exactly the message limit, an empty source and an empty message are accepted. A wrong type,
    // an unknown level, a missing field and an array instead of an object are each refused by
    // name.
    const Case cases[] = {
        {{{"level", "error"}, {"source", "page"}, {"message", "m"}}, ""},
        {{{"level", "warning"}, {"source", "page"}, {"message", ""}}, ""},
        {{{"level", "info"}, {"source", ""}, {"message", std::string(support_log::kMaxMessageBytes, 'm')}}, ""},
        {{{"level", "fatal"}, {"source", "page"}, {"message", "m"}}, "invalid argument level"},
        {{{"level", 3}, {"source", "page"}, {"message", "m"}}, "invalid argument level"},
        {{{"source", "page"}, {"message", "m"}}, "invalid argument level"},
        {{{"level", "error"}, {"message", "m"}}, "invalid argument source"},
        {{{"level", "error"}, {"source", long_source}, {"message", "m"}}, "argument source is longer than 260 bytes"},
        {{{"level", "error"}, {"source", "page"}, {"message", long_message}}, "argument message is longer than 4096 bytes"},
        {{{"level", "error"}, {"source", "page"}, {"message", {1, 2}}}, "invalid argument message"},
        {shell::Json::array({"error", "page", "m"}), "expected an object"},
    };
    for (const Case& c : cases) {
        auto line = support_log::read_page_line(c.args);
        if (c.refusal.empty()) {
            EXPECT_TRUE(line) << c.args.dump().substr(0, 80);
        } else {
            ASSERT_FALSE(line) << c.args.dump().substr(0, 80);
            // `rfind` at position 0 checks that the error starts with the command's name.
            EXPECT_EQ(line.error().rfind("command write_log: ", 0), 0u);
            EXPECT_NE(line.error().find(c.refusal), std::string::npos) << line.error();
            // The refusal never repeats what it was given.
            EXPECT_EQ(line.error().find("mmmm"), std::string::npos);
        }
    }
}

TEST(PageLog, AnswersOnlyWriteLogFromTheMainWindow) {
    support_log::PageLog log;
    struct Case {
        std::string command;
        std::string window;
        bool taken;
        std::string answer;
    };
    // A `write_log` call from another window is taken but answered with a rejection. Any other
    // command, including a prefix of the name, is not taken, and the callback never runs.
    for (const Case& c : {Case{"write_log", "main", true, "resolved"}, Case{"write_log", "other", true, "rejected"},
                          Case{"write_serial", "main", false, ""}, Case{"write_lo", "main", false, ""}}) {
        std::string answer;
        shell::Invocation inv(c.command, {{"level", "info"}, {"source", "test"}, {"message", "m"}}, c.window, "",
                              [&](shell::CommandResult r) { answer = r ? "resolved" : "rejected"; });
        EXPECT_EQ(log.route(inv), c.taken) << c.command;
        if (c.taken) {
            EXPECT_EQ(answer, c.answer) << c.window;
        }
    }
}

}  // namespace
