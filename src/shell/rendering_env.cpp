#include "shell/rendering_env.hpp"

#include <dirent.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace shell {

namespace {

// N of "renderD<N>", the name the kernel gives a GPU's render node.
std::optional<unsigned long> render_node_number(std::string_view name) {
    constexpr std::string_view prefix = "renderD";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    unsigned long n = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9' || n > 1'000'000) return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}

std::vector<std::string> dri_names() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/dev/dri")) {
        while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace

std::string render_node_file(std::span<const std::string> names) {
    std::optional<unsigned long> first;
    for (const auto& name : names)
        if (auto n = render_node_number(name); n && (!first || *n < *first)) first = n;
    return first ? "/dev/dri/renderD" + std::to_string(*first) : kNoRenderNode;
}

// Measured on a software display (bench/startup.sh and its breakdown), login screen, with the
// page's pixels unchanged:
// - WebKit's DMA-BUF renderer serves accelerated compositing only. Left on, the web context
//   asks the GL driver what buffers it can share while it is created, before the page's web
//   process is started; switched off, the driver is asked only once the web process is
//   already starting, so the two overlap (first paint 1480 -> 1280 ms).
// - GDK on X11 loads the GL driver during gtk_init to pick visuals for GL drawing, which no
//   widget of this window does (1280 -> 1240 ms).
// - Told no render node, WebKit brings up the GL driver in this process only to ask EGL which
//   one draws the display, and passes the answer to the web process, which does not draw with
//   it either. Naming the node as the kernel lists it (the one EGL would name on a machine with
//   one GPU; a path that names no device when there is none, which is what EGL answers then)
//   keeps the driver out of this process: 79 -> 56 MiB.
std::vector<EnvironmentSetting> rendering_environment(std::span<const std::string> names) {
    return {
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"GDK_GL", "disable"},
        {"WEBKIT_WEB_RENDER_DEVICE_FILE", render_node_file(names)},
    };
}

void apply_rendering_environment(std::span<const std::string> names) {
    for (const auto& setting : rendering_environment(names))
        setenv(setting.name.c_str(), setting.value.c_str(), /*overwrite=*/0);
}

void apply_rendering_environment() {
    const auto names = dri_names();
    apply_rendering_environment(names);
}

}  // namespace shell
