#include "shell/rendering_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Names = std::vector<std::string>;
using Value = std::optional<std::string>;

TEST(RenderNodeFile, IsTheFirstRenderNodeTheKernelLists) {
    struct Case {
        Names names;
        const char* file;
    } cases[] = {
        {{".", "..", "by-path", "card0", "renderD128"}, "/dev/dri/renderD128"},
        // by number, not by the order of the directory
        {{"card1", "renderD129", "card0", "renderD128"}, "/dev/dri/renderD128"},
        {{"renderD130", "renderD1280"}, "/dev/dri/renderD130"},
        // no GPU, or one without a render node, or names that only look like one
        {{}, shell::kNoRenderNode},
        {{"card0", "by-path"}, shell::kNoRenderNode},
        {{"renderD", "renderDx", "renderD12a", "xrenderD128"}, shell::kNoRenderNode},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::render_node_file(c.names), c.file) << ::testing::PrintToString(c.names);
}

// Each test starts from an environment without the variables and puts back what it found.
class RenderingEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& s : shell::rendering_environment(Names{})) {
            if (const char* v = std::getenv(s.name.c_str())) saved_.emplace_back(s.name, v);
            unsetenv(s.name.c_str());
        }
    }
    void TearDown() override {
        for (const auto& s : shell::rendering_environment(Names{})) unsetenv(s.name.c_str());
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

Value read(const char* name) {
    const char* v = std::getenv(name);
    return v ? Value(v) : std::nullopt;
}

TEST_F(RenderingEnvironment, SetsWhatIsUnsetAndKeepsWhatTheUserChose) {
    const char* const kNames[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "GDK_GL", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
    struct Case {
        Value before[3];
        const char* after[3];
    } cases[] = {
        // nothing chosen: every drawing path stays off the GL driver
        {{std::nullopt, std::nullopt, std::nullopt}, {"1", "disable", "/dev/dri/renderD128"}},
        // a user trying another path on a machine whose driver misbehaves keeps it
        {{"0", std::nullopt, std::nullopt}, {"0", "disable", "/dev/dri/renderD128"}},
        {{std::nullopt, "gles", "/dev/dri/renderD129"}, {"1", "gles", "/dev/dri/renderD129"}},
        // an empty value is a choice too (for WebKit, "ask EGL")
        {{std::nullopt, "", ""}, {"1", "", ""}},
    };
    const Names dri = {"card0", "renderD128"};
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i) {
            if (c.before[i])
                setenv(kNames[i], c.before[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
        shell::apply_rendering_environment(dri);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read(kNames[i]), Value(c.after[i])) << kNames[i] << " was " << c.before[i].value_or("(unset)");
    }
}

}  // namespace
