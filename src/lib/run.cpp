#include "lib/run.hpp"

#include "lib/hooks.hpp"
#include "shell/window.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace app {

AppContext context_thread_body(AssetTable assets) { return build_app_context(std::move(assets)); }

namespace startup {

void fatal(const std::string& message) {
    std::fprintf(stderr, "qebo-client: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(kFatalExitCode);
}

namespace {

// What crosses the join: the table in, the context (or nothing, after a failure) out.
struct ContextJob {
    const std::function<AppContext(AssetTable)>* build;
    std::optional<AssetTable> assets;
    std::optional<AppContext> context;
};

void* context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), kContextThreadName);
    try {
        job->context.emplace((*job->build)(std::move(*job->assets)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qebo-client: thread '%s' failed: %s\n", kContextThreadName, e.what());
    } catch (...) {
        std::fprintf(stderr, "qebo-client: thread '%s' failed\n", kContextThreadName);
    }
    std::fflush(stderr);
    return nullptr;
}

}  // namespace

void run_with(Steps steps) {
    shell::Builder builder;
    builder.setup(&setup_hook);
    builder.invoke_handler(&invoke_handler);
    builder.view(steps.view);

    ContextJob job{&steps.build_context, steps.assets(), std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread{};
    if (rc == 0) rc = steps.create_thread(&thread, &attr, &context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));

    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed during creation");

    std::unique_ptr<shell::BuiltApp> built;
    try {
        built = steps.build_shell(builder, std::move(*job.context));
    } catch (const std::exception& e) {
        fatal(std::string("error while building the application: ") + e.what());
    }
    if (!built) fatal("error while building the application: the shell built nothing");

    steps.run_loop(std::move(built), &on_run_event);
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace startup

void run() { startup::run_with(startup::Steps{}); }

}  // namespace app
