#pragma once
// The process environment that GTK and WebKit read once at start-up to choose their drawing
// paths. The window paints its page on the CPU without compositing (the hardware acceleration
// policy "never", set on the view), so nothing of ours draws through GL: these settings keep the
// libraries from loading and probing the GL driver for paths the window never takes.
#include <span>
#include <string>
#include <vector>

namespace shell {

struct EnvironmentSetting {
    std::string name;
    std::string value;
};

// The render node WebKit is told the machine has, from the names in /dev/dri: the first
// "renderD<N>" by N, or kNoRenderNode when there is none.
inline constexpr const char* kNoRenderNode = "/dev/dri/no-render-node";
std::string render_node_file(std::span<const std::string> dri_names);

// The settings for a machine whose /dev/dri holds `dri_names`, in the order they are applied.
std::vector<EnvironmentSetting> rendering_environment(std::span<const std::string> dri_names);

// Sets each variable of rendering_environment() that is not set yet; a value the user set (to
// try another drawing path on a machine whose driver misbehaves) stays. Call on the main thread
// before GTK is initialized, while no other thread reads the environment; the web view's
// processes inherit it. The first form reads /dev/dri itself.
void apply_rendering_environment();
void apply_rendering_environment(std::span<const std::string> dri_names);

}  // namespace shell
