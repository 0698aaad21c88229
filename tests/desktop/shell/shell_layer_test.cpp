// The window-shell layer in a real window with a page of its own: the setup hook after the
// window exists and before it is shown, answers from worker threads, events emitted from another thread arriving in
// order, the not-found rejection, the run events up to Exit when the window closes, a web process
// that keeps dying, and an answer that comes after the loop has returned.
#include "context/app_context.hpp"
#include "shell/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Who calls WebKit's reply functions, and when. The main thread is the one that started the
// process (a death test's child starts afresh).
struct ReplyCalls {
    const pthread_t main_thread = pthread_self();
    std::atomic<bool> exiting{false};
    std::atomic<int> after_exit{0};
    std::atomic<int> off_main{0};

    // Counts the call; true when WebKit may see it.
    bool may_pass() {
        if (exiting) ++after_exit;
        if (pthread_equal(pthread_self(), main_thread)) return true;
        ++off_main;
        return false;
    }
} g_reply_calls;

template <class F>
F next_definition(F, const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// This executable's own definitions of WebKit's reply functions come before the library's: they
// count each call and pass it on, except one off the main thread, which WebKit must never see.
extern "C" {
void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    static const auto next = next_definition(&webkit_script_message_reply_return_value, __func__);
    if (g_reply_calls.may_pass()) next(reply, value);
}
void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply, const char* message) {
    static const auto next = next_definition(&webkit_script_message_reply_return_error_message, __func__);
    if (g_reply_calls.may_pass()) next(reply, message);
}
void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
    static const auto next = next_definition(&webkit_script_message_reply_unref, __func__);
    if (g_reply_calls.may_pass()) next(reply);
}
}

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><title>shell layer</title><script>
const s = window.__QEBO_SHELL__;
(async () => {
  const got = [];
  await s.listen('tick', (e) => got.push(e.payload));
  const echoed = await s.invoke('slow_echo', { x: 41 });
  const refused = await s.invoke('nobody', {}).then(() => 'resolved', (e) => e);
  const failed = await s.invoke('fail_later', {}).then(() => 'resolved', (e) => e);
  await s.invoke('start_ticks', { n: 500 });
  while (got.length < 500) await new Promise((r) => setTimeout(r, 20));
  await s.invoke('report', { echoed, refused, failed, count: got.length, inOrder: got.every((v, i) => v === i) });
})().catch((e) => s.invoke('report', { error: String(e) }));
</script>)HTML";

std::vector<std::uint8_t> pack(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

const char* kind_name(shell::RunEventKind k) {
    switch (k) {
    case shell::RunEventKind::Ready: return "Ready";
    case shell::RunEventKind::WindowEvent: return "WindowEvent";
    case shell::RunEventKind::ExitRequested: return "ExitRequested";
    case shell::RunEventKind::Exit: return "Exit";
    }
    return "?";
}

// A website data folder of this run's own, removed when the run exits.
std::filesystem::path use_own_home(const std::string& name) {
    auto home = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    return home;
}

// Closes every shown window as the user does, from the main loop.
void close_shown_windows_soon() {
    g_idle_add(
        +[](gpointer) -> gboolean {
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next)
                if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
            g_list_free(all);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

shell::AppHandle g_handle;

[[noreturn]] void run_shell_with_own_page() {
    alarm(60);  // a page that never reports must not hang the test
    static const auto home = use_own_home("qebo-shell-layer");

    static const std::vector<std::uint8_t> packed = pack(kPage);
    static const app::AssetEntry entries[] = {{"/index.html", packed.data(), packed.size()}};
    app::AppContext context = app::build_app_context(app::AssetTable(entries));

    shell::Builder builder;
    builder.setup([](shell::App& app) {
        // The window exists but is not shown yet: a failing setup ends the program unseen.
        int windows = 0, shown = 0;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
            const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
            if (t && std::string(t) == "栖木计费系统") {
                ++windows;
                if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++shown;
            }
        }
        g_list_free(all);
        g_handle = app.handle();
        std::fprintf(stderr, "SETUP windows=%d shown=%d\n", windows, shown);
    });
    builder.invoke_handler([](shell::Invocation& inv) {
        const auto& name = inv.command();
        if (name == "slow_echo") {
            std::thread([inv = std::move(inv)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                inv.resolve(inv.args()["x"].get<int>() + 1);
            }).detach();
            return true;
        }
        if (name == "fail_later") {
            // Dropped unanswered on another thread: the page still gets a rejection.
            std::thread([inv = std::move(inv)]() mutable {}).detach();
            return true;
        }
        if (name == "start_ticks") {
            int n = inv.args()["n"].get<int>();
            std::thread([n] {
                for (int i = 0; i < n; ++i) g_handle.emit("tick", i);
            }).detach();
            inv.resolve(nullptr);
            return true;
        }
        if (name == "report") {
            std::fprintf(stderr, "REPORT %s\n", inv.args().dump().c_str());
            inv.resolve(nullptr);
            close_shown_windows_soon();
            return true;
        }
        return false;
    });
    auto built = builder.build(std::move(context));
    shell::run(std::move(built), [](const shell::AppHandle&, const shell::RunEvent& e) {
        std::fprintf(stderr, "EVENT %s %s %s\n", kind_name(e.kind), e.window_label.c_str(), e.detail.c_str());
        if (e.kind == shell::RunEventKind::Exit) std::filesystem::remove_all(home);
    });
}

TEST(ShellLayerDeathTest, OwnPageThroughTheWholeLayer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tests/desktop/run.sh)";
    EXPECT_EXIT(run_shell_with_own_page(), ::testing::ExitedWithCode(0),
                ::testing::ContainsRegex(
                    "SETUP windows=1 shown=0\n"
                    "EVENT Ready  \n"
                    "(.|\n)*REPORT \\{\"count\":500,\"echoed\":42,"
                    "\"failed\":\"command fail_later ended without an answer\",\"inOrder\":true,"
                    "\"refused\":\"Command nobody not found\"\\}\n"
                    "EVENT WindowEvent main close-requested\n"
                    "EVENT WindowEvent main destroyed\n"
                    "EVENT ExitRequested  \n"
                    "EVENT Exit  \n"));
}

// A page whose web process dies each time it has loaded: the shell reloads it a few times, then
// shows its error text in place of the page.
constexpr const char* kCrashingPage = R"HTML(<!doctype html><meta charset="utf-8"><title>crashing</title><script>
window.__QEBO_SHELL__.invoke('loaded', {});
</script>)HTML";

// The live web processes WebKit started for this process.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        // A killed process stays a zombie until WebKit collects it.
        if (ppid == getpid() && state != 'Z' && comm.rfind("WebKitWebProces", 0) == 0) found.push_back(std::stoi(name));
    }
    return found;
}

int g_loads = 0;

[[noreturn]] void run_shell_whose_page_keeps_crashing() {
    alarm(90);
    auto home = use_own_home("qebo-shell-crash");

    static const std::vector<std::uint8_t> packed = pack(kCrashingPage);
    static const app::AssetEntry entries[] = {{"/index.html", packed.data(), packed.size()}};
    shell::Builder builder;
    builder.invoke_handler([](shell::Invocation& inv) {
        if (inv.command() != "loaded") return false;
        std::fprintf(stderr, "LOADED %d\n", ++g_loads);
        inv.resolve(nullptr);
        g_timeout_add(50, +[](gpointer) -> gboolean {
            for (pid_t pid : web_processes()) kill(pid, SIGKILL);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return true;
    });
    // Watches what the window shows: once it is a text instead of the page, report it and close.
    g_timeout_add(100, +[](gpointer) -> gboolean {
        GList* all = gtk_window_list_toplevels();
        bool done = false;
        for (GList* l = all; l && !done; l = l->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
            if (child && GTK_IS_LABEL(child)) {
                std::fprintf(stderr, "TEXT %s\n", gtk_label_get_text(GTK_LABEL(child)));
                gtk_window_close(GTK_WINDOW(l->data));
                done = true;
            }
        }
        g_list_free(all);
        return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, nullptr);
    auto built = builder.build(app::build_app_context(app::AssetTable(entries)));
    shell::run(std::move(built), [home](const shell::AppHandle&, const shell::RunEvent& e) {
        if (e.kind != shell::RunEventKind::Exit) return;
        std::fprintf(stderr, "EXIT after %zu web processes left\n", web_processes().size());
        std::filesystem::remove_all(home);
    });
}

TEST(ShellLayerDeathTest, AWebProcessThatKeepsDyingIsReloadedThreeTimesThenTheWindowShowsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tests/desktop/run.sh)";
    EXPECT_EXIT(run_shell_whose_page_keeps_crashing(), ::testing::ExitedWithCode(0),
                // WebKit's own warnings may come between the lines.
                ::testing::AllOf(::testing::ContainsRegex("LOADED 1\n(.|\n)*"
                                                          "LOADED 2\n(.|\n)*"
                                                          "LOADED 3\n(.|\n)*"
                                                          "LOADED 4\n(.|\n)*"
                                                          "TEXT 页面多次意外退出，已停止重新加载。请关闭程序后重新打开。\n(.|\n)*"
                                                          "EXIT after 0 web processes left\n"),
                                 ::testing::Not(::testing::HasSubstr("LOADED 5"))));
}

// A page call that a worker answers only once the GTK loop has returned (a write still waiting
// for the link when the window closes): the answer is dropped, and nothing of WebKit runs on the
// worker's thread.
constexpr const char* kHeldCallPage = R"HTML(<!doctype html><meta charset="utf-8"><title>held call</title><script>
window.__QEBO_SHELL__.invoke('held', {});
</script>)HTML";

std::thread g_holder;
std::mutex g_holder_mutex;
std::condition_variable g_answer_changed;
bool g_answer_now = false;

[[noreturn]] void run_shell_answering_after_the_loop() {
    alarm(60);
    static const auto home = use_own_home("qebo-shell-late");
    static const std::vector<std::uint8_t> packed = pack(kHeldCallPage);
    static const app::AssetEntry entries[] = {{"/index.html", packed.data(), packed.size()}};
    shell::Builder builder;
    builder.invoke_handler([](shell::Invocation& inv) {
        if (inv.command() != "held") return false;
        g_holder = std::thread([inv = std::move(inv)]() mutable {
            std::unique_lock lock(g_holder_mutex);
            g_answer_changed.wait(lock, [] { return g_answer_now; });
            inv.resolve(1);
        });
        close_shown_windows_soon();
        return true;
    });
    auto built = builder.build(app::build_app_context(app::AssetTable(entries)));
    shell::run(std::move(built), [](const shell::AppHandle&, const shell::RunEvent& e) {
        if (e.kind != shell::RunEventKind::Exit) return;
        g_reply_calls.exiting = true;
        {
            std::lock_guard lock(g_holder_mutex);
            g_answer_now = true;
        }
        g_answer_changed.notify_one();
        g_holder.join();
        std::fprintf(stderr, "ANSWERED after the loop: %d reply calls since, %d of them off the main thread\n",
                     g_reply_calls.after_exit.load(), g_reply_calls.off_main.load());
        std::filesystem::remove_all(home);
    });
}

TEST(ShellLayerDeathTest, AnAnswerAfterTheLoopHasReturnedNeverReachesWebKit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tests/desktop/run.sh)";
    EXPECT_EXIT(run_shell_answering_after_the_loop(), ::testing::ExitedWithCode(0),
                ::testing::HasSubstr("ANSWERED after the loop: 0 reply calls since, 0 of them off the main thread\n"));
}

}  // namespace
