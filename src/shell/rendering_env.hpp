#pragma once
// The process environment that GTK and WebKit read once at start-up to choose their drawing
// paths. The window paints its page on the CPU without compositing (the hardware acceleration
// policy "never", set on the view), so nothing of ours draws through GL: these settings keep the
// two libraries from loading and probing the GL driver for paths the window never takes.
#include <span>

namespace shell {

struct EnvironmentSetting {
    const char* name;
    const char* value;
};

// The settings, in the order they are applied.
std::span<const EnvironmentSetting> rendering_environment();

// Sets each variable of rendering_environment() that is not set yet; a value the user set (to
// try another drawing path on a machine whose driver misbehaves) stays. Call on the main thread
// before GTK is initialized, while no other thread reads the environment; the web view's
// processes inherit it.
void apply_rendering_environment();

}  // namespace shell
