/*
 * Runs the conversion as a pool of child automation-server processes. The items planned for
 * conversion are queued largest first, each worker is started with a burst of setup requests, and
 * idle workers are given one item at a time. Each worker moves from Setup to Idle, then Open, Save
 * and back to Idle, driven by answered(), which counts the answers still due in the step and sends
 * the next requests. run() polls the stop pipe and every worker's output, feeds the bytes through
 * listen() into answered(), kills workers that stay silent past the limit while not idle, and
 * forgets gone workers with prune(). Every outcome reaches the Report through done(): a lost
 * worker fails only its current file and unlinks its temporary name, while repeated start failures
 * fail everything still queued.
 */
#include "Workers.h"

#include "AutomationProtocol.h"
#include "FrameCodec.h"
#include "OutOfMemory.h"
#include "TemporaryFile.h"
#include "platform/ChildProcess.h"

#include "ByteNames.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>

namespace jopalite::cli {

namespace {

using automation::Op;
using automation::Value;
using Clock = std::chrono::steady_clock;

// Marks a worker that holds no item; it can never be a real index into items_.
constexpr size_t kNone = size_t(-1);
// Workers that fail one after another before serving anything mean the
// worker program itself cannot work here.
constexpr int kMaxStartFailures = 3;
// The poll timeout, so that the silence check and the progress tick still run at least this often
// when no worker says anything.
constexpr int kTickMs = 100;
// The frames that set a worker up: the application, the save options and
// their seven settings.
constexpr int kSetupFrames = 9;

// Encodes one request frame; scratch carries the temporary file name for a save and stays empty
// otherwise.
QByteArray Frame(Op op, uint32_t object, const std::string& name, std::vector<Value> arguments = {},
                 const std::string& scratch = {}) {
    automation::Request request;
    request.op = op;
    request.object = object;
    request.name = name;
    request.arguments = std::move(arguments);
    request.scratch = scratch;
    return QByteArray::fromStdString(automation::EncodeRequest(request));
}

// One child process and where it stands in its conversation. Each step sends a known number of
// requests, and awaited counts how many answers remain before the step is over.
struct Worker {
    enum class Step { Setup, Idle, Open, Save };
    std::unique_ptr<ChildProcess> child;
    QByteArray received;
    Step step = Step::Setup;
    int awaited = 0;  // answers still due in this step
    uint32_t application = 0;
    uint32_t options = 0;
    uint32_t document = 0;
    // Index into the pool's items_, kept until the file is reported, so that a worker that dies
    // can still fail the right file.
    size_t item = kNone;
    // The temporary name chosen by this process for the JPEG, so that it can be unlinked here
    // whatever the worker does.
    std::string scratch;
    Clock::time_point lastWord;  // its last answer, or note with work done since the one before
    uint32_t work = 0;           // the work count of its last note
    Clock::time_point began;
    Described described;
    std::string failure;  // the step's first error
};

// Owns the workers and the queue. items_, settings_ and report_ are references, so the caller's
// objects must outlive the pool.
class Pool {
public:
    // order_ holds indices of Convert items only; stable_sort keeps the gathering order among
    // items of equal size.
    Pool(const Items& items, const WorkerSettings& settings, Report& report)
        : items_(items), settings_(settings), report_(report) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].plan == Item::Plan::Convert) {
                order_.push_back(i);
            }
        }
        // Largest first, so that no big document is left to run alone at the end.
        std::stable_sort(order_.begin(), order_.end(),
                         [&](size_t a, size_t b) { return items[a].size > items[b].size; });
    }

    // Returns 0 when every queued item was reported or the report halted, or the signal number
    // read from stopFd.
    int run(int stopFd) {
        for (;;) {
            if (report_.halted()) {
                stop();
                return 0;
            }
            handOut();
            // The run is over only when the queue is empty and no worker still holds an item; idle
            // workers don't keep it going.
            if (next_ >= order_.size() &&
                std::none_of(workers_.begin(), workers_.end(),
                             [](const auto& worker) { return worker->item != kNone; })) {
                return 0;
            }
            // Entry 0 is the stop pipe, and worker w sits at entry w + 1. The prune() calls keep
            // this mapping valid by running only after the loop over watched.
            std::vector<pollfd> watched{{stopFd, POLLIN, 0}};
            for (const auto& worker : workers_) {
                watched.push_back({worker->child->outputDescriptor(), POLLIN, 0});
            }
            ::poll(watched.data(), nfds_t(watched.size()), kTickMs);
            // A signal goes before anything the workers said: they may have
            // been sent it too, and their end is then no fault of the file.
            if (watched[0].revents != 0) {
                int signal = 0;
                // A read that doesn't return a whole int is ignored, and the loop goes on.
                if (::read(stopFd, &signal, sizeof signal) == ssize_t(sizeof signal)) {
                    stop();
                    return signal;
                }
            }
            for (size_t w = 0; w < workers_.size(); ++w) {
                if (watched[w + 1].revents != 0) {
                    listen(*workers_[w]);
                }
            }
            const auto now = Clock::now();
            for (auto& worker : workers_) {
                // Only workers that are not idle are timed, Setup included; an idle worker waiting
                // for a file may stay silent for any length of time.
                if (worker->child && worker->step != Worker::Step::Idle &&
                    now - worker->lastWord > std::chrono::milliseconds(settings_.silenceMs)) {
                    worker->child->kill();
                    lost(*worker, QStringLiteral("it hung (no sign of work for %1 seconds) and was "
                                                 "ended")
                                      .arg(settings_.silenceMs / 1000.0));
                }
            }
            // Removes the workers that listen() or the silence check have just lost, before the
            // next hand-out starts fresh ones.
            prune();
            report_.tick();
        }
    }

private:
    // Starts workers while there is work for them, and gives idle ones a file.
    void handOut() {
        // Workers that hold no item; those still in Setup count as free too, as they will take a
        // file once set up.
        size_t free = 0;
        for (const auto& worker : workers_) {
            free += worker->item == kNone ? 1u : 0u;
        }
        // Starts a worker only while queued items outnumber free workers. For example, with jobs
        // 4, three items left and one free worker, two more are started, since 3 > 1 and then 3 >
        // 2, but 3 > 3 fails.
        while (workers_.size() < size_t(settings_.jobs) && order_.size() - next_ > free &&
               startFailures_ < kMaxStartFailures) {
            if (!start()) {
                break;
            }
            ++free;
        }
        // Three failed starts in a row end all remaining work: each queued item fails with the
        // last start failure as its reason.
        if (startFailures_ >= kMaxStartFailures) {
            while (next_ < order_.size()) {
                done(order_[next_++], Report::Result::Failed,
                     "no worker could start: " + startFailure_, 0, {});
            }
        }
        for (auto& worker : workers_) {
            // A loop rather than one give(): when give() fails at once on its folder, the worker
            // stays idle and takes the next item.
            while (worker->child && worker->step == Worker::Step::Idle && next_ < order_.size()) {
                give(*worker, order_[next_++]);
            }
        }
        // give() may have lost a worker whose write failed.
        prune();
    }

    // Forgets the workers that have gone.
    void prune() {
        workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                      [](const auto& worker) { return !worker->child; }),
                       workers_.end());
    }

    bool start() {
        auto worker = std::make_unique<Worker>();
        worker->child = std::make_unique<ChildProcess>();
        QString error;
        // A failed start counts toward kMaxStartFailures; the worker is dropped before it joins
        // workers_.
        if (!worker->child->start(settings_.program, {}, error)) {
            ++startFailures_;
            startFailure_ = QStringLiteral("%1: %2").arg(settings_.program, error).toStdString();
            return false;
        }
        worker->child->limitMemory(settings_.memoryLimit);
        worker->lastWord = Clock::now();
        worker->step = Worker::Step::Setup;
        // One answer is due for each of the setup frames. They go out in a single write, and the
        // first two answers carry the handles the later requests use.
        worker->awaited = kSetupFrames;
        const QByteArray setup =
            Frame(Op::Create, 0, "Photoshop.Application") +
            Frame(Op::Create, 0, "Photoshop.JPEGSaveOptions") +
            Frame(Op::Put, 2, "EmbedColorProfile", {Value::Boolean(settings_.embedProfile)}) +
            Frame(Op::Put, 2, "JpegQuality", {Value::Integer16(int16_t(settings_.quality))}) +
            Frame(Op::Put, 2, "Subsampling", {Value::Integer16(int16_t(settings_.subsampling))}) +
            Frame(Op::Put, 2, "Render", {Value::Integer16(int16_t(settings_.render))}) +
            Frame(Op::Put, 2, "KeepMetadata", {Value::Boolean(settings_.keepMetadata)}) +
            Frame(Op::Put, 2, "DocumentColors", {Value::Boolean(settings_.documentColors)}) +
            Frame(Op::Put, 2, "Threads", {Value::Integer16(int16_t(settings_.threads))});
        if (!worker->child->write(setup)) {
            ++startFailures_;
            startFailure_ = "it ended as it started";
            return false;
        }
        workers_.push_back(std::move(worker));
        return true;
    }

    void give(Worker& worker, size_t index) {
        const Item& item = items_[index];
        worker.item = index;
        worker.began = Clock::now();
        worker.described = Described();
        worker.failure.clear();
        // The target's folder, the part before the last slash, is made here rather than by the
        // worker, so that a full disk shows up before any work is sent.
        const std::string folder = item.target.substr(0, item.target.rfind('/'));
        if (!MakeFolders(folder)) {
            const int error = errno;
            worker.item = kNone;
            done(index, Report::Result::Failed,
                 "the folder " + folder + " cannot be made: " + std::strerror(error), 0, {});
            // A full disk or quota would fail every later folder as well, so the run halts after
            // reporting this one file.
            if (error == ENOSPC || error == EDQUOT) {
                report_.halt(std::strerror(error));
            }
            return;
        }
        // Only the name is chosen here; the worker writes the file under it, handed over in the
        // SaveAs frame.
        worker.scratch = tempfile::NameBeside(item.target, tempfile::NextSequence());
        worker.step = Worker::Step::Open;
        worker.awaited = 1;
        worker.lastWord = Clock::now();
        if (!worker.child->write(
                Frame(Op::Call, worker.application, "Open", {Value::String(item.source)}))) {
            ended(worker);
        }
    }

    // readAvailable appends to received and returns false once the output has ended; complete
    // frames are handled first, then the end.
    void listen(Worker& worker) {
        const bool open = worker.child->readAvailable(worker.received);
        // Offset of the first unused byte; consumed frames are removed in one step after the loop,
        // not frame by frame.
        size_t at = 0;
        for (;;) {
            std::string_view payload;
            size_t used = 0;
            const std::string_view rest(worker.received.constData() + at,
                                        size_t(worker.received.size()) - at);
            const frames::Scan scan = frames::NextFrame(rest, payload, used);
            if (scan == frames::Scan::Incomplete) {
                break;
            }
            if (scan == frames::Scan::Garbled) {
                worker.child->kill();
                lost(worker, QStringLiteral("it gave an answer that makes no sense and was ended"));
                return;
            }
            // Notes and answers both use up their bytes; only complete answers go on to
            // answered().
            at += used;
            // A note whose work count stands still is no sign of work: a
            // worker stuck in a loop still sends them.
            if (scan == frames::Scan::Complete || frames::NoteShowsWork(payload, worker.work)) {
                worker.lastWord = Clock::now();
            }
            if (scan == frames::Scan::Complete) {
                automation::Answer answer;
                if (!automation::DecodeAnswer(payload, answer)) {
                    worker.child->kill();
                    lost(worker,
                         QStringLiteral("it gave an answer that makes no sense and was ended"));
                    return;
                }
                answered(worker, answer);
                // answered() may have dropped the child (setup refused), so nothing more is read
                // from this worker.
                if (!worker.child) {
                    return;
                }
            }
        }
        worker.received.remove(0, qsizetype(at));
        // Checked only after the buffered frames are handled, so answers the worker sent before it
        // ended still count.
        if (!open) {
            ended(worker);
        }
    }

    std::string failureText(const automation::Answer& answer) const {
        // Error 7 is reported in words as out of memory, together with the limit in MB
        // (memoryLimit shifted right by 20).
        if (answer.error == 7) {
            return "out of memory: converting it needs more than the " +
                   std::to_string(settings_.memoryLimit >> 20) + " MB a worker may take";
        }
        return answer.message.empty() ? "error " + std::to_string(answer.error) : answer.message;
    }

    void answered(Worker& worker, const automation::Answer& answer) {
        // Decremented before the switch, so during Setup the first answer sees awaited 8
        // (kSetupFrames - 1), which is the application handle, and the second sees 7, the save
        // options handle.
        --worker.awaited;
        switch (worker.step) {
            case Worker::Step::Setup:
                // A refused setting counts as a failed start, since every later worker would be
                // refused the same way.
                if (answer.error != 0) {
                    worker.child->kill();
                    ++startFailures_;
                    startFailure_ = "the worker refused its settings: " + answer.message;
                    worker.child.reset();
                    return;
                }
                if (worker.awaited == kSetupFrames - 1) {
                    worker.application = answer.result.object;
                } else if (worker.awaited == kSetupFrames - 2) {
                    worker.options = answer.result.object;
                }
                if (worker.awaited == 0) {
                    worker.step = Worker::Step::Idle;
                }
                return;
            case Worker::Step::Open: {
                if (answer.error != 0) {
                    finish(worker, Report::Result::Failed, failureText(answer), answer.error);
                    return;
                }
                worker.document = answer.result.object;
                const Item& item = items_[worker.item];
                worker.step = Worker::Step::Save;
                // Two answers are due: Describe first, then SaveAs, in the order they are written.
                worker.awaited = 2;
                const QByteArray work =
                    Frame(Op::Call, worker.document, "Describe") +
                    Frame(Op::Call, worker.document, "SaveAs",
                          {Value::String(item.target), Value::Object(worker.options),
                           Value::Boolean(true), Value::Integer16(3)},
                          worker.scratch);
                if (!worker.child->write(work)) {
                    ended(worker);
                }
                return;
            }
            case Worker::Step::Save:
                // awaited 1 means this is the Describe answer; its text is read as width, height,
                // mode, depth and the picture's source.
                if (worker.awaited == 1) {
                    std::istringstream words(answer.result.text);
                    Described described;
                    std::string source;
                    if (answer.error == 0 && words >> described.width >> described.height >>
                                                 described.mode >> described.depth >> source) {
                        // Where the save takes its picture from.
                        described.rendered =
                            settings_.render == 2 || (settings_.render == 0 && source == "layers");
                        // When the text cannot be parsed or the answer is an error, described
                        // keeps its -1 fields.
                        worker.described = described;
                    }
                    return;
                }
                if (answer.error == 0) {
                    worker.described.colors = answer.result.text;
                }
                // The document is released before finishing, whatever the save's result.
                worker.child->write(Frame(Op::Release, worker.document, std::string()));
                finish(worker,
                       answer.error == 0 ? Report::Result::Converted : Report::Result::Failed,
                       answer.error == 0 ? std::string() : failureText(answer), answer.error);
                return;
            case Worker::Step::Idle:
                return;
        }
    }

    void finish(Worker& worker, Report::Result result, const std::string& message,
                uint32_t error = 0) {
        const size_t index = worker.item;
        // The temporary file is removed on every result but Converted.
        if (result != Report::Result::Converted) {
            ::unlink(worker.scratch.c_str());
        }
        worker.item = kNone;
        worker.scratch.clear();
        worker.step = Worker::Step::Idle;
        // A worker that has served a file shows that the program can work here, so the run of
        // start failures starts over from zero.
        startFailures_ = 0;
        // Time since give(), covering both the open and the save.
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - worker.began)
                .count();
        // Once the run is ending, a file another worker could not finish is
        // left for the next run, as on an interrupt: a full disk is told once,
        // not once per worker that met it.
        if (report_.halted() && result != Report::Result::Converted) {
            return;
        }
        done(index, result, message, ms, worker.described);
        // Every file after this one would fail the same way, one message
        // each: the run ends as an interrupt does, and --skip-existing
        // carries on once there is room.
        if (error == automation::kDiskFull) {
            report_.halt("no space left on device");
        }
    }

    void done(size_t index, Report::Result result, const std::string& message, long long ms,
              const Described& described) {
        report_.file(items_[index], result, message, ms, described, items_[index].size);
    }

    // The worker's output ended: it has gone, and why is told.
    void ended(Worker& worker) {
        const QString how = worker.child->finish();
        // A worker that ended for lack of memory fails its file with the memory message instead of
        // the generic lost reason, and doesn't count as a failed start.
        if (worker.child->exitCode() == frames::kExitOutOfMemory) {
            worker.child.reset();
            if (worker.item != kNone) {
                const size_t index = worker.item;
                ::unlink(worker.scratch.c_str());
                worker.item = kNone;
                done(index, Report::Result::Failed,
                     "out of memory: converting it needs more than the " +
                         std::to_string(settings_.memoryLimit >> 20) + " MB a worker may take",
                     0, worker.described);
            }
            return;
        }
        lost(worker, how);
    }

    // The worker is gone (ended, or ended here) for the reason given; the
    // file it was converting fails.
    void lost(Worker& worker, const QString& why) {
        worker.child.reset();
        // A worker lost in Setup holds no file; the loss counts toward kMaxStartFailures and its
        // reason is kept.
        if (worker.step == Worker::Step::Setup) {
            ++startFailures_;
            startFailure_ = why.toStdString();
            return;
        }
        // An idle worker that ends costs no file; handOut() starts a fresh one when there is work
        // left.
        if (worker.item == kNone) {
            return;
        }
        const size_t index = worker.item;
        ::unlink(worker.scratch.c_str());
        worker.item = kNone;
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - worker.began)
                .count();
        done(index, Report::Result::Failed,
             "the worker converting it stopped: " + why.toStdString() + "; a fresh worker goes on",
             ms, worker.described);
    }

    // Ends every worker and removes every temporary name handed out.
    void stop() {
        // Every remaining worker still has a child, since prune() runs after each loss, so kill()
        // is always called on a live object.
        for (auto& worker : workers_) {
            worker->child->kill();
            if (!worker->scratch.empty()) {
                ::unlink(worker->scratch.c_str());
            }
        }
        workers_.clear();
    }

    const Items& items_;
    const WorkerSettings& settings_;
    Report& report_;
    std::vector<size_t> order_;
    // Next position in order_ to hand out; items before it have been given to a worker or
    // reported.
    size_t next_ = 0;
    std::vector<std::unique_ptr<Worker>> workers_;
    // Failed starts since the last finished file, together with the reason of the latest one.
    int startFailures_ = 0;
    std::string startFailure_;
};

}  // namespace

// The pool lives only for this call and keeps references to items, settings and report.
int ConvertAll(const Items& items, const WorkerSettings& settings, Report& report, int stopFd) {
    Pool pool(items, settings, report);
    return pool.run(stopFd);
}

}  // namespace jopalite::cli
