#include "shell/rendering_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test starts from an environment without the variables and puts back what it found.
class RenderingEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& s : shell::rendering_environment()) {
            if (const char* v = std::getenv(s.name)) saved_.emplace_back(s.name, v);
            unsetenv(s.name);
        }
    }
    void TearDown() override {
        for (const auto& s : shell::rendering_environment()) unsetenv(s.name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

std::optional<std::string> read(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST_F(RenderingEnvironment, SetsWhatIsUnsetAndKeepsWhatTheUserChose) {
    using Value = std::optional<std::string>;
    struct Case {
        Value dmabuf_before, gdk_gl_before;
        const char* dmabuf_after;
        const char* gdk_gl_after;
    } cases[] = {
        // nothing chosen: both drawing paths stay off the GL driver
        {std::nullopt, std::nullopt, "1", "disable"},
        // a user trying another path on a machine whose driver misbehaves keeps it
        {"0", std::nullopt, "0", "disable"},
        {std::nullopt, "gles", "1", "gles"},
        // an empty value is a choice too ("no GDK GL flags")
        {std::nullopt, "", "1", ""},
    };
    for (const auto& c : cases) {
        for (auto [name, before] : {std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf_before},
                                    std::pair{"GDK_GL", c.gdk_gl_before}}) {
            if (before)
                setenv(name, before->c_str(), 1);
            else
                unsetenv(name);
        }
        shell::apply_rendering_environment();
        EXPECT_EQ(read("WEBKIT_DISABLE_DMABUF_RENDERER"), Value(c.dmabuf_after)) << c.dmabuf_before.value_or("(unset)");
        EXPECT_EQ(read("GDK_GL"), Value(c.gdk_gl_after)) << c.gdk_gl_before.value_or("(unset)");
    }
}

}  // namespace
