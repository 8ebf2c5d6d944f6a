#include "app/clipboard.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvante {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Far from the clock's epoch, so that times before the first staging exist.
const Instant epoch = Instant{} + std::chrono::hours(1000);

struct Published {
    Instant at;
    std::vector<shell::NativePath> files;
};

// A ClipboardServices on virtual time. Workers are real threads; the test moves time only once
// every live worker is blocked in sleep, blocked in a held publication, blocked waiting for its
// turn behind one, or has ended, so that each scenario runs the same way every time.
class VirtualClipboard {
public:
    VirtualClipboard() = default;
    VirtualClipboard(const VirtualClipboard&) = delete;
    VirtualClipboard& operator=(const VirtualClipboard&) = delete;

    ~VirtualClipboard() {
        {
            const std::lock_guard guard(m_mutex);
            m_shutting_down = true;
            m_hold = false;
        }
        m_changed.notify_all();
        for (auto& thread : m_threads) {
            thread.join();
        }
    }

    ClipboardServices services() {
        return ClipboardServices{
            .now = [this] { return now(); },
            .sleep = [this](std::chrono::nanoseconds duration) { sleep(duration); },
            .start_detached = [this](std::function<void()> body) { return start(std::move(body)); },
            .publish = [this](const std::vector<shell::NativePath>& files) { publish(files); },
            .awaiting_turn = [this] { set_state(State::awaiting_turn); },
        };
    }

    Instant now() {
        const std::lock_guard guard(m_mutex);
        return m_now;
    }

    // Wakes the sleepers in the order of their deadlines, letting each settle, up to `time`.
    void advance_to(Instant time) {
        settle();
        if (time < now()) {
            ADD_FAILURE() << "advance_to cannot go back; use set_now";
            return;
        }
        for (;;) {
            std::unique_lock lock(m_mutex);
            std::optional<Instant> next;
            for (const Worker& worker : m_workers) {
                if (worker.state == State::sleeping && worker.deadline <= time &&
                    (!next || worker.deadline < *next)) {
                    next = worker.deadline;
                }
            }
            m_now = next.value_or(time);
            lock.unlock();
            m_changed.notify_all();
            settle();
            if (!next) {
                return;
            }
        }
    }
    void advance_by(std::chrono::nanoseconds duration) { advance_to(now() + duration); }

    // Moves the clock without waking anyone, e.g. backwards.
    void set_now(Instant time) {
        settle();
        const std::lock_guard guard(m_mutex);
        m_now = time;
    }

    void refuse_threads(bool refuse) {
        const std::lock_guard guard(m_mutex);
        m_refuse_threads = refuse;
    }

    // While held, every publication blocks inside publish (and so keeps its turn).
    void hold_publications(bool hold) {
        settle();
        {
            const std::lock_guard guard(m_mutex);
            m_hold = hold;
        }
        m_changed.notify_all();
        settle();
    }

    // Publications in the order they reached publish.
    std::vector<Published> published() {
        settle();
        const std::lock_guard guard(m_mutex);
        return m_published;
    }

    std::size_t live_workers() {
        settle();
        const std::lock_guard guard(m_mutex);
        return static_cast<std::size_t>(std::ranges::count_if(
            m_workers, [](const Worker& worker) { return worker.state != State::ended; }));
    }

    void settle() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 20s, [this] { return settled(); })) {
            ADD_FAILURE() << "the clipboard workers did not settle";
        }
    }

private:
    enum class State { running, sleeping, awaiting_turn, publishing, ended };
    struct Worker {
        State state = State::running;
        Instant deadline;
    };

    bool start(std::function<void()> body) {
        const std::lock_guard guard(m_mutex);
        if (m_refuse_threads) {
            return false;
        }
        const std::size_t index = m_workers.size();
        m_workers.push_back(Worker{});
        m_threads.emplace_back([this, index, body = std::move(body)] {
            t_worker = index;
            body();
            set_state(State::ended);
        });
        return true;
    }

    void sleep(std::chrono::nanoseconds duration) {
        // Indexed each time: starting another worker may move the vector.
        std::unique_lock lock(m_mutex);
        const Instant deadline = m_now + duration;
        m_workers[t_worker] = Worker{State::sleeping, deadline};
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_shutting_down || m_now >= deadline; });
        m_workers[t_worker].state = State::running;
    }

    void publish(const std::vector<shell::NativePath>& files) {
        std::unique_lock lock(m_mutex);
        m_published.push_back(Published{m_now, files});
        m_workers[t_worker].state = State::publishing;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        m_workers[t_worker].state = State::running;
    }

    void set_state(State state) {
        {
            const std::lock_guard guard(m_mutex);
            m_workers[t_worker].state = state;
        }
        m_changed.notify_all();
    }

    bool settled() const {
        // A held publication keeps its turn, so a worker waiting for one is stuck behind it.
        const bool turn_taken = m_hold && std::ranges::any_of(m_workers, [](const Worker& worker) {
                                    return worker.state == State::publishing;
                                });
        return std::ranges::all_of(m_workers, [&](const Worker& worker) {
            switch (worker.state) {
            case State::ended:
                return true;
            case State::sleeping:
                return worker.deadline > m_now;
            case State::publishing:
                return m_hold;
            case State::awaiting_turn:
                return turn_taken;
            case State::running:
                return false;
            }
            return false;
        });
    }

    static inline thread_local std::size_t t_worker = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Instant m_now = epoch;
    bool m_refuse_threads = false;
    bool m_hold = false;
    bool m_shutting_down = false;
    std::vector<Worker> m_workers;
    std::vector<std::thread> m_threads;
    std::vector<Published> m_published;
};

// The list is declared first so that it outlives the workers the clock joins.
struct Harness {
    PendingClipboardFiles pending;
    VirtualClipboard clock;

    void stage(const shell::NativePath& path) {
        stage_for_clipboard(pending, clock.services(), path);
        clock.settle();
    }
    void stage_at(std::chrono::nanoseconds since_epoch, const shell::NativePath& path) {
        clock.advance_to(epoch + since_epoch);
        stage(path);
    }
    std::vector<std::vector<shell::NativePath>> published_files() {
        std::vector<std::vector<shell::NativePath>> files;
        for (const auto& p : clock.published()) {
            files.push_back(p.files);
        }
        return files;
    }
    std::vector<Instant> published_at() {
        std::vector<Instant> at;
        for (const auto& p : clock.published()) {
            at.push_back(p.at);
        }
        return at;
    }
    std::vector<std::pair<Instant, shell::NativePath>> records() {
        const std::lock_guard guard(pending.lock);
        std::vector<std::pair<Instant, shell::NativePath>> out;
        for (const auto& file : pending.files) {
            out.emplace_back(file.arrived_at, file.path);
        }
        return out;
    }
};

using Files = std::vector<shell::NativePath>;

class ClipboardPublisher : public ::testing::Test {
protected:
    Harness h;
    const shell::NativePath a{"/home/ana/Downloads/Para la IA a.txt"};
    const shell::NativePath b{"/home/ana/Downloads/Para la IA b.txt"};
    const shell::NativePath c{"/home/ana/Downloads/Para la IA c.txt"};
};

TEST_F(ClipboardPublisher, OneFileIsPublishedAfterTheDebounce) {
    h.stage(a);
    h.clock.advance_to(epoch + clipboard_debounce - 1ns);
    EXPECT_THAT(h.published_files(), IsEmpty());

    h.clock.advance_to(epoch + clipboard_debounce);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a}));
    EXPECT_THAT(h.published_at(), ElementsAre(epoch + clipboard_debounce));
    EXPECT_EQ(h.clock.live_workers(), 0u);
}

TEST_F(ClipboardPublisher, FilesCloseTogetherArePublishedOnceByTheNewestWorker) {
    h.stage(a);
    h.stage_at(500ms, b);
    h.clock.advance_to(epoch + clipboard_debounce);
    EXPECT_THAT(h.published_files(), IsEmpty()) << "the first worker must end without effect";
    EXPECT_EQ(h.clock.live_workers(), 1u);

    h.clock.advance_by(60s);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a, b}));
    EXPECT_THAT(h.published_at(), ElementsAre(epoch + 500ms + clipboard_debounce));
}

TEST_F(ClipboardPublisher, EachPublicationNamesEveryRecentFileAndLeavesTheListAlone) {
    h.stage(a);
    h.stage_at(2s, b);
    h.stage_at(4s, c);
    h.clock.advance_by(60s);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a}, Files{a, b}, Files{a, b, c}));
    EXPECT_THAT(h.published_at(), ElementsAre(epoch + 1500ms, epoch + 3500ms, epoch + 5500ms));
    EXPECT_THAT(h.records(), ElementsAre(std::pair{epoch, a}, std::pair{epoch + 2s, b},
                                         std::pair{epoch + 4s, c}));
}

TEST_F(ClipboardPublisher, FilesOlderThanTheWindowAreDropped) {
    h.stage(a);
    h.stage_at(15s, b);
    h.stage_at(30s, c);
    h.clock.advance_by(60s);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a}, Files{a, b}, Files{b, c}));
}

TEST(ClipboardWindow, ARecordStaysWhileLessThanTwentySecondsPassed) {
    const shell::NativePath old{"old"};
    const shell::NativePath fresh{"fresh"};
    struct Case {
        std::chrono::nanoseconds gap;
        Files expected;
    };
    const std::vector<Case> cases = {
        {19900ms, {old, fresh}},
        {20s - 1ns, {old, fresh}},
        {20s, {fresh}},
        {20s + 1ns, {fresh}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap.count());
        Harness h;
        h.stage(old);
        h.stage_at(c.gap, fresh);
        h.clock.advance_by(10s);
        const auto published = h.published_files();
        if (published.size() != 2u) {
            ADD_FAILURE() << published.size() << " publications, not 2";
            continue;
        }
        EXPECT_EQ(published.back(), c.expected);
        EXPECT_EQ(h.records().size(), c.expected.size());
    }
}

TEST_F(ClipboardPublisher, TheSamePathStagedTwiceIsNamedTwice) {
    h.stage(a);
    h.stage_at(500ms, a);
    h.clock.advance_by(10s);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a, a}));
}

TEST_F(ClipboardPublisher, ARecordDatedAfterNowCountsAsNoTimePassed) {
    h.stage_at(100s, a);
    h.clock.set_now(epoch + 70s);
    h.stage(b);
    h.clock.advance_to(epoch + 70s + clipboard_debounce);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a, b}));
}

// A clock that goes back leaves the list out of arrival order: the sweep cannot stop at the first
// record that stays.
TEST_F(ClipboardPublisher, AnExpiredRecordBehindAYoungerOneIsDropped) {
    h.stage_at(100s, a);
    h.clock.set_now(epoch + 70s);
    h.stage(b);
    h.stage_at(95s, c); // b is 25 s old, a counts as no time passed
    EXPECT_THAT(h.records(), ElementsAre(std::pair{epoch + 100s, a}, std::pair{epoch + 95s, c}));
    h.clock.advance_by(10s);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a, b}, Files{a, c}));
}

TEST_F(ClipboardPublisher, AWorkerThatCannotStartLeavesItsRecordForTheNextStaging) {
    h.clock.refuse_threads(true);
    h.stage(a);
    h.clock.advance_by(5s);
    EXPECT_THAT(h.published_files(), IsEmpty());
    EXPECT_THAT(h.records(), ElementsAre(std::pair{epoch, a}));

    h.clock.refuse_threads(false);
    h.stage(b);
    h.clock.advance_by(10s);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a, b}));
}

TEST_F(ClipboardPublisher, ANewerPublicationWaitsForTheOneInProgress) {
    h.clock.hold_publications(true);
    h.stage(a);
    h.clock.advance_to(epoch + 1500ms); // the first publication is now held open
    h.stage_at(2s, b);
    h.clock.advance_to(epoch + 3500ms); // the second worker waits for its turn
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a}));

    h.clock.hold_publications(false);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a}, Files{a, b}));
    EXPECT_EQ(h.clock.live_workers(), 0u);
}

TEST_F(ClipboardPublisher, AWorkerOvertakenWhileWaitingForItsTurnEndsWithoutEffect) {
    h.clock.hold_publications(true);
    h.stage(a);
    h.clock.advance_to(epoch + 1500ms);
    h.stage_at(2s, b);
    h.clock.advance_to(epoch + 3500ms); // b's worker passed newest-wins and waits for its turn
    h.stage_at(4s, c);
    h.clock.advance_to(epoch + 5500ms); // c's worker waits too

    h.clock.hold_publications(false);
    EXPECT_THAT(h.published_files(), ElementsAre(Files{a}, Files{a, b, c}));
    EXPECT_EQ(h.clock.live_workers(), 0u);
}

class RecordingPlatform : public shell::Platform {
public:
    shell::Status build_window(const shell::AppHandle&, shell::WindowDescription) override {
        return shell::Status::ok();
    }
    shell::Status open_address(std::string_view) override { return shell::Status::ok(); }
    shell::Status open_file(std::string_view) override { return shell::Status::ok(); }
    std::optional<shell::NativePath> download_dir() override { return std::nullopt; }
    bool path_is_taken(const shell::NativePath::string_type&) override { return false; }

    void publish_files(const std::vector<shell::NativePath>& files) override {
        {
            const std::lock_guard guard(m_lock);
            m_publications.push_back(files);
        }
        m_published.notify_all();
    }

    std::optional<std::vector<shell::NativePath>>
    wait_for_publication(std::chrono::seconds timeout) {
        std::unique_lock lock(m_lock);
        if (!m_published.wait_for(lock, timeout, [&] { return !m_publications.empty(); })) {
            return std::nullopt;
        }
        return m_publications.back();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_published;
    std::vector<std::vector<shell::NativePath>> m_publications;
};

TEST(ClipboardSystemServices, PublishesThroughTheApplicationAfterTheDebounce) {
    auto owned = std::make_unique<RecordingPlatform>();
    RecordingPlatform& platform = *owned;
    const shell::AppHandle app{std::make_shared<shell::Application>(
        shell::Application{shell::AppContext{}, std::move(owned), {}})};
    const shell::NativePath path{"/tmp/Para la IA smoke.txt"};

    const auto started = std::chrono::steady_clock::now();
    stage_for_clipboard(path, app);
    EXPECT_LT(std::chrono::steady_clock::now() - started, clipboard_debounce)
        << "staging must not wait for the worker";

    const auto publication = platform.wait_for_publication(20s);
    ASSERT_TRUE(publication.has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - started, clipboard_debounce);
    // Earlier runs in this process may still be within the window on the process-wide list.
    ASSERT_FALSE(publication->empty());
    EXPECT_EQ(publication->back(), path);
}

} // namespace
} // namespace orvante
