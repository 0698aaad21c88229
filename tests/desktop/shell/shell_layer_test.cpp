// The window-shell layer in a real window with a page of its own: the setup hook after the
// window exists, answers from worker threads, events emitted from another thread arriving in
// order, the not-found rejection, and the run events up to Exit when the window closes.
#include "context/app_context.hpp"
#include "shell/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

shell::AppHandle g_handle;

[[noreturn]] void run_shell_with_own_page() {
    alarm(60);  // a page that never reports must not hang the test
    auto home = std::filesystem::temp_directory_path() / ("qebo-shell-layer-" + std::to_string(getpid()));
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

    static const std::vector<std::uint8_t> packed = pack(kPage);
    static const app::AssetEntry entries[] = {{"/index.html", packed.data(), packed.size()}};
    app::AppContext context = app::build_app_context(app::AssetTable(entries));

    shell::Builder builder;
    builder.setup([](shell::App& app) {
        int windows = 0;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
            const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
            if (t && std::string(t) == "栖木计费系统") ++windows;
        }
        g_list_free(all);
        g_handle = app.handle();
        std::fprintf(stderr, "SETUP windows=%d\n", windows);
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
            g_idle_add(
                +[](gpointer) -> gboolean {
                    GList* all = gtk_window_list_toplevels();
                    for (GList* l = all; l; l = l->next)
                        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
                    g_list_free(all);
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            return true;
        }
        return false;
    });
    auto built = builder.build(std::move(context));
    shell::run(std::move(built), [](const shell::AppHandle&, const shell::RunEvent& e) {
        std::fprintf(stderr, "EVENT %s %s %s\n", kind_name(e.kind), e.window_label.c_str(), e.detail.c_str());
        if (e.kind == shell::RunEventKind::Exit) std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                                                              ("qebo-shell-layer-" + std::to_string(getpid())));
    });
}

TEST(ShellLayerDeathTest, OwnPageThroughTheWholeLayer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tests/desktop/run.sh)";
    EXPECT_EXIT(run_shell_with_own_page(), ::testing::ExitedWithCode(0),
                ::testing::ContainsRegex(
                    "SETUP windows=1\n"
                    "EVENT Ready  \n"
                    "(.|\n)*REPORT \\{\"count\":500,\"echoed\":42,"
                    "\"failed\":\"command fail_later ended without an answer\",\"inOrder\":true,"
                    "\"refused\":\"Command nobody not found\"\\}\n"
                    "EVENT WindowEvent main close-requested\n"
                    "EVENT WindowEvent main destroyed\n"
                    "EVENT ExitRequested  \n"
                    "EVENT Exit  \n"));
}

}  // namespace
