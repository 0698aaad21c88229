/*
 * Runs queued tasks on threads that are started on demand. push queues a task and starts a thread
 * only when queued tasks outnumber idle workers and the cap allows it, then wakes one waiter. Each
 * worker counts itself idle while it waits and keeps taking tasks. The destructor sets stopping_
 * and joins every worker, and a worker returns only once the queue is empty.
 */
#include "commands/hardware_cmd/task_pool.hpp"

#include <system_error>

namespace hardware_cmd {

// A cap of 0 becomes 1, so push can still start a first worker.
TaskPool::TaskPool(std::size_t max_workers) : max_workers_(max_workers ? max_workers : 1) {}

TaskPool::~TaskPool() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Swapped out under the lock so the joins run unlocked: a worker needs the mutex to finish
        // its loop.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& w : workers) w.join();
}

std::size_t TaskPool::workers() {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void TaskPool::push(std::unique_ptr<Task> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && workers_.size() < max_workers_) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // If a thread fails to start while another worker exists, the task stays queued for
            // it. With no worker at all, the task is removed and the error rethrown.
            if (workers_.empty()) {
                queue_.pop_back();
                throw;
            }
            // the task waits for a running worker
        }
    }
    lock.unlock();
    wake_.notify_one();
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, nothing left
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task->run();
        task.reset();
        lock.lock();
    }
}

}  // namespace hardware_cmd
