// The parse of a load's marked files on worker threads; internal to the
// project model.
#pragma once

#include "parse_allocator.h"
#include "project_internal.h"
#include "rust_source.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace corvex::project {

// The parse and binding of the files that hold the marker, on worker threads
// while the caller goes on reading; at most load_workers() of them, each with a
// parser of its own. The contexts come back per file and go into the index in the order the files
// were added, so the index is the same as that of a scan on one thread.
class ParallelScan {
public:
    ParallelScan() : max_workers_(load_workers()) {}
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;
    // After an error the parses still pending are dropped.
    ~ParallelScan() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            next_ = jobs_.size();
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        // After an error finish() did not run: give the parse's memory back
        // here (the workers' kept blocks went with their threads).
        if (!jobs_.empty()) {
            release_parse_blocks();
            malloc_trim(0);
        }
    }

    // Queues one file's text for its parse, with the base of its tree.
    void add(std::string path, std::string_view text, const std::filesystem::path& base) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(Job{std::move(path), std::string(text), base, {}});
        }
        if (workers_.size() < max_workers_ && workers_.size() < jobs_.size()) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                max_workers_ = workers_.size(); // the caller parses what is left
            }
        }
        wake_.notify_one();
    }

    // Parses what is left on this thread too, waits for the workers and adds
    // every file's contexts to the index in order.
    void finish(ProjectIndex& index) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        RustParser parser;
        std::unique_lock lock(mutex_);
        while (next_ < jobs_.size()) {
            run_next(parser, lock);
        }
        done_.wait(lock, [&] { return finished_ == jobs_.size(); });
        lock.unlock();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        release_parse_blocks(); // the workers' kept blocks went with their threads
        // Copied, not moved, once the parses' memory is free: the index then
        // packs into few pages, and the trim gives the rest of the peak back.
        for (const Job& job : jobs_) {
            for (const TemplateContext& context : job.contexts) {
                index.add(context);
            }
        }
        std::deque<Job>().swap(jobs_);
        malloc_trim(0);
    }

private:
    struct Job {
        std::string path;
        std::string text;
        std::filesystem::path base;
        std::vector<TemplateContext> contexts;
    };

    void work() {
        RustParser parser;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || next_ < jobs_.size(); });
            if (next_ == jobs_.size()) {
                return;
            }
            run_next(parser, lock);
        }
    }

    // Takes the next job and runs it with the lock released. A deque keeps
    // the job in place while more are added.
    void run_next(RustParser& parser, std::unique_lock<std::mutex>& lock) {
        Job& job = jobs_[next_++];
        lock.unlock();
        std::vector<TemplateContext> contexts;
        if (const std::optional<RustFile> parsed = parser.parse(std::move(job.text))) {
            collect_file_contexts(*parsed, parsed->items(), std::filesystem::path(job.path),
                                  job.base, contexts);
        }
        lock.lock();
        job.contexts = std::move(contexts);
        if (++finished_ == jobs_.size()) {
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_; // a job was added, or the scan is stopping
    std::condition_variable done_; // the last job finished
    std::deque<Job> jobs_;
    std::size_t next_ = 0;     // the next job to take
    std::size_t finished_ = 0; // jobs done
    bool stopping_ = false;    // no more jobs will come
    std::size_t max_workers_;
    std::vector<std::thread> workers_;
};

} // namespace corvex::project
