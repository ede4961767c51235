// A helper program's side of its frames while it serves a call: a thread of
// its own sends a progress note (FrameCodec.h) every half second until the
// call's answer goes out, so that the program can tell a long call from a
// helper that has hung. A note alone says only that the process runs; given
// a count of the work done (rows read, composited, written...), each note
// carries it, and a count that stands still tells a thread stuck in a loop
// or a deadlock from one at work. Only this class
// writes the helper's frames, so a note never lands inside an answer nor
// after it. Header-only and without Qt, for the helper programs.
#pragma once

#include "FrameStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace frames {

class ProgressNotes {
public:
    // work: the helper's count of its work so far, or nullptr when it
    // cannot count (its notes then only say that it runs).
    explicit ProgressNotes(int fd, uint64_t (*work)() = nullptr)
        : fd_(fd), work_(work), thread_([this] { run(); }) {}
    ~ProgressNotes() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ProgressNotes(const ProgressNotes&) = delete;
    ProgressNotes& operator=(const ProgressNotes&) = delete;

    // A call begins: notes go out until its answer does.
    void begin() {
        done_ = 0;
        total_ = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        serving_ = true;
    }
    // How far the call has come; any thread may tell.
    void progress(uint32_t done, uint32_t total) {
        done_ = done;
        total_ = total;
    }
    // Ends the call's notes and sends its answer (none for a call that gets
    // none); false when the output no longer takes it.
    bool answer(const std::string& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        serving_ = false;
        return frame.empty() || WriteFrame(fd_, frame);
    }

private:
    static constexpr std::chrono::milliseconds kInterval{500};

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, kInterval);
            if (serving_ && !stop_) {
                char note[kNoteBytes];
                const uint64_t work = work_ != nullptr ? work_() : 0;
                const size_t size =
                    PutNote(note, done_, total_, work_ != nullptr ? &work : nullptr);
                WriteAll(fd_, note, size);
            }
        }
    }

    int fd_;
    uint64_t (*work_)();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool serving_ = false;
    bool stop_ = false;
    std::atomic<uint32_t> done_{0};
    std::atomic<uint32_t> total_{0};
    std::thread thread_;
};

}  // namespace frames
