// The files of a load read, tested and parsed on worker threads; internal to
// the project model.
#pragma once

#include "contexts.h"
#include "corvex/expected.h"
#include "load.h"
#include "parse_allocator.h"
#include "read.h"
#include "rust_source.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace corvex::project {

// One thread's work on one file of a load: the read, the marker test, and for
// a marked file the parse and the binding. Keeps its read buffer and parser
// from file to file; one per thread.
class FileScanner {
public:
    // Appends the contexts of the file's bound structs to `out`; an error when
    // the file cannot be read as UTF-8 text.
    Status scan(const std::string& path, const std::filesystem::path& base,
                std::vector<TemplateContext>& out);

private:
    ReadBuffer buffer_;
    std::optional<RustParser> parser_; // made at the first marked file
};

// A load's files, handed over tree by tree in walk order, scanned by at most
// load_workers() threads while the caller lists the next tree, and by the
// caller too once every tree is listed. The result is that of one thread
// going through the files in order: the contexts go into the index in that
// order, and the first error in that order (a file's, or one the caller adds
// with fail()) is the load's. Files past an error are not scanned.
// `Scanner` is FileScanner but for tests.
template <class Scanner> class ParallelScan {
public:
    explicit ParallelScan(std::filesystem::path base)
        : base_(std::move(base)), max_workers_(load_workers()) {
        workers_.reserve(max_workers_);
    }
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;

    // When finish() did not end (an exception on the caller's thread), the
    // scans still pending are dropped and the parse's memory is given back.
    ~ParallelScan() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            cut_ = next_;
        }
        wake_.notify_all();
        join_workers();
        if (!finished_) {
            release_parse_blocks();
            malloc_trim(0);
        }
    }

    // Queues the files of one tree, in walk order.
    void add(std::vector<std::string>& files) {
        std::size_t pending = 0;
        {
            const std::lock_guard lock(mutex_);
            for (std::string& file : files) {
                jobs_.push_back(Job{std::move(file), {}, {}, false});
            }
            pending = jobs_.size() - next_;
        }
        while (workers_.size() < max_workers_ && workers_.size() < pending) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                max_workers_ = workers_.size(); // the caller scans what is left
            }
        }
        wake_.notify_all();
    }

    // Ends the sequence with the caller's own error, after the files queued so
    // far; nothing may be added afterwards.
    void fail(std::string message) {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(Job{{}, {}, std::move(message), false});
        cut_ = std::min(cut_, jobs_.size() - 1);
    }

    // Scans what is left on this thread too, waits for the workers, and gives
    // the index or the first error.
    expected<ProjectIndex, std::string> finish() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        {
            Scanner scanner;
            std::unique_lock lock(mutex_);
            while (available()) {
                run_next(scanner, lock);
            }
            done_.wait(lock, [&] { return running_ == 0; });
        }
        join_workers();
        release_parse_blocks(); // the workers' kept blocks went with their threads
        // Copied, not moved, once the parses' memory is free: the index then
        // packs into few pages, and the trim gives the rest of the peak back.
        expected<ProjectIndex, std::string> result;
        for (Job& job : jobs_) {
            if (job.out_of_memory) {
                result = unexpected("out of memory while scanning " + display(job.path));
                break;
            }
            if (job.error) {
                result = unexpected(std::move(*job.error));
                break;
            }
            for (const TemplateContext& context : job.contexts) {
                result->add(context);
            }
        }
        std::deque<Job>().swap(jobs_);
        malloc_trim(0);
        finished_ = true;
        return result;
    }

private:
    struct Job {
        std::string path;
        std::vector<TemplateContext> contexts;
        std::optional<std::string> error;
        bool out_of_memory; // reported by the caller: the worker may have no memory for a message
    };

    // Whether a job is waiting that the result may need: none past the first
    // error known so far.
    bool available() const { return next_ < std::min(jobs_.size(), cut_); }

    void work() {
        Scanner scanner;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || available(); });
            if (!available()) {
                return;
            }
            run_next(scanner, lock);
        }
    }

    // Takes the next jobs and runs them with the lock released; a deque keeps
    // them in place while more are added. While many are waiting they are
    // taken a few at a time, which keeps the threads off the lock; near the
    // end one at a time, so that the last files spread over the threads. A
    // failed allocation fails the job, and so the load, rather than the process.
    void run_next(Scanner& scanner, std::unique_lock<std::mutex>& lock) {
        constexpr std::size_t MOST_TAKEN = 8;
        const std::size_t first = next_;
        const std::size_t waiting = std::min(jobs_.size(), cut_) - first;
        const std::size_t taken =
            std::clamp<std::size_t>(waiting / (4 * (max_workers_ + 1)), 1, MOST_TAKEN);
        Job* batch[MOST_TAKEN];
        for (std::size_t k = 0; k < taken; ++k) {
            batch[k] = &jobs_[first + k];
        }
        next_ += taken;
        ++running_;
        lock.unlock();
        std::size_t failed = std::numeric_limits<std::size_t>::max();
        for (std::size_t k = 0; k < taken && failed > first + k; ++k) {
            Job& job = *batch[k];
            try {
                if (auto scanned = scanner.scan(job.path, base_, job.contexts); !scanned) {
                    job.error = std::move(scanned.error());
                }
            } catch (const std::bad_alloc&) {
                job.out_of_memory = true;
                job.contexts.clear();
            }
            if (job.error || job.out_of_memory) {
                failed = first + k;
            }
        }
        lock.lock();
        cut_ = std::min(cut_, failed);
        if (--running_ == 0) {
            done_.notify_all();
        }
    }

    void join_workers() {
        for (std::thread& worker : workers_) {
            worker.join();
        }
        workers_.clear();
    }

    const std::filesystem::path base_;
    std::mutex mutex_;
    std::condition_variable wake_; // jobs were added, or the scan is stopping
    std::condition_variable done_; // no job is running
    std::deque<Job> jobs_;
    std::size_t next_ = 0;    // the next job to take
    std::size_t running_ = 0; // threads scanning the jobs they took
    std::size_t cut_ = std::numeric_limits<std::size_t>::max(); // the first failed job
    bool stopping_ = false;                                     // no more jobs will come
    bool finished_ = false;
    std::size_t max_workers_;
    std::vector<std::thread> workers_;
};

} // namespace corvex::project
