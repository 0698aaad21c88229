/*
 * The page's write_log command. route checks the command name and the window, and read_page_line
 * checks and copies the arguments. write then passes each line through a shared LineBudget before
 * logging it under G_LOG_DOMAIN. Counts of lines left out are logged as warnings: by write ahead
 * of the next line, and by flush at exit.
 */
#include "lib/write_log.hpp"

#include "context/app_context.hpp"

#include <string_view>

namespace support_log {

namespace {

std::string refusal(std::string_view what) { return "command write_log: " + std::string(what); }

}  // namespace

shell::Expected<PageLine, std::string> read_page_line(const shell::Json& args) {
    if (!args.is_object()) return shell::unexpected(refusal("expected an object {level, source, message}"));
    // The level set here is always replaced below, or the function returns an error first.
    PageLine line{G_LOG_LEVEL_WARNING, {}, {}};
    auto level = args.find("level");
    if (level == args.end() || !level->is_string())
        return shell::unexpected(refusal("invalid argument level: expected \"error\", \"warning\" or \"info\""));
    const auto& name = level->get_ref<const std::string&>();
    // A page's error is a warning of the program (GLib's error and critical levels are for the
    // program's own faults, and can be made to end it).
    if (name == "error")
        line.level = G_LOG_LEVEL_WARNING;
    else if (name == "warning")
        line.level = G_LOG_LEVEL_MESSAGE;
    else if (name == "info")
        line.level = G_LOG_LEVEL_INFO;
    else
        return shell::unexpected(refusal("invalid argument level: expected \"error\", \"warning\" or \"info\""));
    auto source = args.find("source");
    if (source == args.end() || !source->is_string())
        return shell::unexpected(refusal("invalid argument source: expected a text"));
    // Lengths are counted in bytes and checked before anything is copied. The refusal names the
    // limit, never the text.
    if (source->get_ref<const std::string&>().size() > kMaxSourceBytes)
        return shell::unexpected(refusal("argument source is longer than " + std::to_string(kMaxSourceBytes) + " bytes"));
    auto message = args.find("message");
    if (message == args.end() || !message->is_string())
        return shell::unexpected(refusal("invalid argument message: expected a text"));
    if (message->get_ref<const std::string&>().size() > kMaxMessageBytes)
        return shell::unexpected(refusal("argument message is longer than " + std::to_string(kMaxMessageBytes) + " bytes"));
    line.source = source->get<std::string>();
    line.message = message->get<std::string>();
    return line;
}

PageLog::PageLog(Now now) : now_(std::move(now)) {}

void PageLog::write(GLogLevelFlags level, const std::string& text) {
    // The budget is read and charged under mutex_, but both log calls come after the lock is
    // released, so no file or journal write runs under it. The left-out count is logged before the
    // line that follows it.
    std::uint64_t left_out = 0;
    bool take = false;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        left_out = budget_.summary(now);
        take = budget_.take(now);
    }
    if (left_out > 0)
        g_warning("page log: %llu lines left out (more than %u at once, then one every %lld ms)",
                  static_cast<unsigned long long>(left_out), kPageBurst, static_cast<long long>(kPageRefill.count()));
    if (take) g_log(G_LOG_DOMAIN, level, "%s", text.c_str());
}

void PageLog::flush() {
    std::uint64_t left_out = 0;
    {
        std::lock_guard lock(mutex_);
        left_out = budget_.pending();
        // Only when lines are pending is the summary asked for as of an hour ahead. This lets the
        // count be reported at exit rather than wait for a later write.
        if (left_out > 0) left_out = budget_.summary(now_() + std::chrono::hours(1));
    }
    if (left_out > 0)
        g_warning("page log: %llu lines left out (more than %u at once, then one every %lld ms)",
                  static_cast<unsigned long long>(left_out), kPageBurst, static_cast<long long>(kPageRefill.count()));
}

bool PageLog::route(shell::Invocation& invocation) {
    if (std::string_view(invocation.command()) != std::string_view(kWriteLog)) return false;
    // The shell admits only our own top-level page in "main"; refuse anything else here too.
    if (invocation.window_label() != app::kMainWindowLabel) {
        write(G_LOG_LEVEL_WARNING, "page command write_log refused: window " + invocation.window_label() + " is not \"main\"");
        invocation.reject("command write_log is not available to window " + invocation.window_label());
        return true;
    }
    auto line = read_page_line(invocation.args());
    // On failure, the log gets the refusal without its 19-byte prefix "command write_log: ", while
    // the page is rejected with the full text.
    if (!line) {
        // Why, never what it carried.
        write(G_LOG_LEVEL_WARNING, "page command write_log refused: " + line.error().substr(19));
        invocation.reject(line.error());
        return true;
    }
    const PageLine& l = line.value();
    // Maps the level back to the page's own word: "error" arrived as a warning, "warning" as a
    // message. A page error from app.js saying boom is logged as "page error [app.js] boom".
    const char* kind = l.level == G_LOG_LEVEL_WARNING ? "error" : l.level == G_LOG_LEVEL_MESSAGE ? "warning" : "info";
    write(l.level, std::string("page ") + kind + " [" + l.source + "] " + l.message);
    invocation.resolve(shell::Json(nullptr));
    return true;
}

}  // namespace support_log
