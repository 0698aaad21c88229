// The page command "write_log" ({level: "error" | "warning" | "info", source, message}): one line
// of the page's own failures in the program's support log. The page bounds and rate-limits what
// it sends (web/core/supportLog.ts); this side does it again, since any page of our origin could
// call the command as often as it likes: arguments past their length are refused, and past a
// burst of lines the rest are counted and summed up in one line at most once a second.
// Window-free: the command sees only the header-only shell types.
#pragma once

#include "lib/support_log.hpp"
#include "shell/expected.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <mutex>
#include <string>

namespace support_log {

inline constexpr const char* kWriteLog = "write_log";
// In bytes of UTF-8: the page cuts a message at 1000 code points and a source at 64 (each with
// "…" after), which these always hold.
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr std::size_t kMaxSourceBytes = 260;
// A burst of lines, then one every half second.
inline constexpr unsigned kPageBurst = 20;
inline constexpr std::chrono::milliseconds kPageRefill{500};

struct PageLine {
    GLogLevelFlags level;
    std::string source;
    std::string message;
};

// The arguments read, or the text the page's promise rejects with (it names the argument and
// what is wrong with it, never its value).
shell::Expected<PageLine, std::string> read_page_line(const shell::Json& args);

class PageLog {
public:
    using Now = std::function<LineBudget::Clock::time_point()>;
    explicit PageLog(Now now = &LineBudget::Clock::now);

    // Takes exactly "write_log" from the window "main" and answers it at once; false for any
    // other command.
    bool route(shell::Invocation& invocation);
    // Sums up what was left out and not yet said (the exit calls it).
    void flush();

private:
    // Under the budget: the line, or nothing (counted) when the budget is spent.
    void write(GLogLevelFlags level, const std::string& text);

    Now now_;
    std::mutex mutex_;
    LineBudget budget_{kPageBurst, kPageRefill};
};

}  // namespace support_log
