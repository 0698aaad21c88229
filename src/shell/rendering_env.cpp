#include "shell/rendering_env.hpp"

#include <cstdlib>

namespace shell {

namespace {

// Measured on a software display (bench/startup.sh), login screen, first paint 1480 -> 1240 ms
// with both, and the page's pixels unchanged:
// - WebKit's DMA-BUF renderer serves accelerated compositing only. Left on, the web context
//   asks the GL driver what buffers it can share while it is created, before the page's web
//   process is started; switched off, the driver is asked only once the web process is
//   already starting, so the two overlap.
// - GDK on X11 loads the GL driver during gtk_init to pick visuals for GL drawing, which no
//   widget of this window does.
constexpr EnvironmentSetting kRenderingEnvironment[] = {
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"GDK_GL", "disable"},
};

}  // namespace

std::span<const EnvironmentSetting> rendering_environment() { return kRenderingEnvironment; }

void apply_rendering_environment() {
    for (const auto& setting : kRenderingEnvironment) setenv(setting.name, setting.value, /*overwrite=*/0);
}

}  // namespace shell
