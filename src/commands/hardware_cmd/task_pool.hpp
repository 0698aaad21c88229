// The async task runtime of the native commands: a small pool of worker threads.
//
// Command tasks may block their worker for a long time (write_serial waits up to 15 s for the
// link), so a task never waits behind another: when no worker is idle the pool starts one more,
// up to `max_workers`; beyond that tasks queue. Workers stay until the pool is destroyed, which
// runs every queued task first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hardware_cmd {

class TaskPool {
public:
    explicit TaskPool(std::size_t max_workers = 32);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `fn` (any move-only callable taking nothing). Throws std::system_error when no
    // worker exists and none can be started.
    template <class F>
    void spawn(F fn) {
        push(std::make_unique<Holder<F>>(std::move(fn)));
    }

    std::size_t workers();

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Holder final : Task {
        explicit Holder(F f) : fn(std::move(f)) {}
        void run() override { fn(); }
        F fn;
    };

    void push(std::unique_ptr<Task> task);
    void work();

    const std::size_t max_workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Task>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace hardware_cmd
