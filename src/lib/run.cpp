/*
 * Start-up of the process: it marks inherited descriptors close-on-exec, installs the support log,
 * registers the hooks with the shell builder, builds the application context on an 8 MiB thread
 * and joins it, then builds the shell and runs its loop. Each step comes from a Steps value, so
 * tests can swap one in. Every failure goes through fatal, and even a normal end leaves by _exit.
 */
#include "lib/run.hpp"

#include "lib/hooks.hpp"
#include "lib/support_log.hpp"
#include "shell/window.hpp"

#include <dirent.h>
#include <fcntl.h>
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

// The line goes through GLib first, which reaches the support log's file once install has run, and
// then to standard error. _exit ends the process at once, without atexit handlers or static
// destructors.
void fatal(const std::string& message) {
    g_critical("start-up failed: %s; exit with code %d", message.c_str(), kFatalExitCode);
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
    // No exception may leave this C thread body. On one, job->context stays empty, and run_with
    // reports the failure after the join.
    try {
        job->context.emplace((*job->build)(std::move(*job->assets)));
    } catch (const std::exception& e) {
        g_critical("thread '%s' failed: %s", kContextThreadName, e.what());
        std::fprintf(stderr, "qebo-client: thread '%s' failed: %s\n", kContextThreadName, e.what());
    } catch (...) {
        g_critical("thread '%s' failed", kContextThreadName);
        std::fprintf(stderr, "qebo-client: thread '%s' failed\n", kContextThreadName);
    }
    std::fflush(stderr);
    return nullptr;
}

}  // namespace

void keep_inherited_descriptors_from_children() {
    // Whoever started us may have left descriptors open without close-on-exec (a listening
    // socket of a test or a launcher, say). WebKit's helper processes are started with every
    // such descriptor still open, and would keep that port bound for as long as they live.
    // The program itself keeps them; only what it starts does not get them.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not all digits, such as "." and "..", as well as descriptors 0 to 2
        // and the listing's own descriptor. A descriptor is only marked, never closed.
        if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
        int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

void run_with(Steps steps) {
    keep_inherited_descriptors_from_children();
    support_log::install();
    shell::Builder builder;
    builder.setup(&setup_hook);
    builder.invoke_handler(&invoke_handler);
    builder.view(steps.view);

    ContextJob job{&steps.build_context, steps.assets(), std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // If the stack size cannot be set, no thread is created, and rc carries that error into the
    // same fatal message.
    int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread{};
    if (rc == 0) rc = steps.create_thread(&thread, &attr, &context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));

    // The join makes the job's context visible here. Name and version are copied because the
    // context is moved into the shell next.
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed during creation");
    const std::string name = job.context->config.product_name;
    const std::string version = job.context->config.version;

    std::unique_ptr<shell::BuiltApp> built;
    try {
        built = steps.build_shell(builder, std::move(*job.context));
    } catch (const std::exception& e) {
        fatal(std::string("error while building the application: ") + e.what());
    }
    if (!built) fatal("error while building the application: the shell built nothing");
    // The origin status for the page's origin_status command and the start line are set only when
    // the built app is not forwarded.
    if (!built->forwarded()) {
        set_origin_status(OriginStatus{built->usual_port(), built->port()});
        g_message("start: %s %s (pid %d); the page's origin %s (port %u%s); website data in %s; this log in %s%s",
                  name.c_str(), version.c_str(), static_cast<int>(getpid()), built->origin().c_str(),
                  unsigned(built->port()), built->port() == built->usual_port() ? ", the usual one" : ", not the usual one",
                  shell::website_data_directory().c_str(), support_log::log_directory().c_str(),
                  support_log::to_journal() ? " and the journal" : "");
    }

    steps.run_loop(std::move(built), &on_run_event);
    // Buffered output is flushed by hand because _exit does not flush stdio.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace startup

void run() { startup::run_with(startup::Steps{}); }

}  // namespace app
