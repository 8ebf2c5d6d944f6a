#include "app/clipboard.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orvante {
namespace {

using namespace std::chrono_literals;

// Real time runs this many times faster for the publisher: its 20 s window lasts 20 ms.
constexpr int speedup = 1000;
constexpr int stagers = 4;
constexpr int stagings_per_stager = 1000;
constexpr int stagings_per_round = 10;

// Every worker runs on a tracked thread; finished ones are joined as new ones start, so that
// thousands of them never pile up, and the rest when the harness ends.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { join_all(); }

    bool start(std::function<void()> body) {
        const std::lock_guard guard(m_lock);
        reap_locked();
        try {
            auto& slot = m_slots.emplace_back();
            slot.thread = std::thread([this, &slot, body = std::move(body)] {
                body();
                const std::lock_guard done_guard(m_lock);
                slot.done = true;
                m_changed.notify_all();
            });
        } catch (const std::system_error&) {
            m_slots.pop_back();
            ++m_refused;
            return false;
        }
        return true;
    }

    // False when some worker is still running after `timeout`: it is stuck.
    bool wait_all_done(std::chrono::seconds timeout) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            return std::ranges::all_of(m_slots, [](const Slot& slot) { return slot.done; });
        });
    }

    void join_all() {
        std::list<Slot> slots;
        {
            const std::lock_guard guard(m_lock);
            slots.swap(m_slots);
        }
        for (Slot& slot : slots) {
            slot.thread.join();
        }
    }

    int refused() {
        const std::lock_guard guard(m_lock);
        return m_refused;
    }

private:
    struct Slot {
        std::thread thread;
        bool done = false;
    };

    void reap_locked() {
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            if (it->done) {
                it->thread.join(); // it only has to return from its body
                it = m_slots.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<Slot> m_slots; // a list: running threads hold a reference to their slot
    int m_refused = 0;
};

struct Staging {
    Instant at;
    std::string path;
    std::size_t list_size = 0; // pending.files.size() right after this staging's append
    bool was_last = false;     // its record was the list's last one then
    // A later staging had finished by the time this one's worker asked for its turn.
    bool overtaken_before_turn = false;
};

struct Publication {
    std::size_t worker; // index of the staging whose worker published
    std::vector<shell::NativePath> files;
};

constexpr std::size_t no_worker = static_cast<std::size_t>(-1);

// The list is declared first so that it outlives the workers the threads member joins.
class StressHarness {
public:
    PendingClipboardFiles pending;
    WorkerThreads threads;

    // The publisher's own clock and sleep, only faster. The window is defined on arrival times
    // but the list keeps the order of its lock, and a staging reads the clock before taking
    // that lock; so the test holds one lock of its own from `now` to `start_detached`, which
    // makes both orders the same and the expected content of every publication exact.
    ClipboardServices services() {
        return ClipboardServices{
            .now = [this] { return now(); },
            .sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d / speedup); },
            .start_detached = [this](std::function<void()> body) { return start(std::move(body)); },
            .publish = [this](const std::vector<shell::NativePath>& files) { publish(files); },
            .awaiting_turn = [this] { awaiting_turn(); },
        };
    }

    void stage(std::string path) {
        t_path = &path;
        stage_for_clipboard(pending, services(), shell::NativePath{path});
        t_path = nullptr;
        if (t_order.owns_lock()) {
            ADD_FAILURE() << "a staging read the clock but started no worker: " << path;
            t_order.unlock();
        }
    }

    std::vector<Staging> stagings() {
        const std::lock_guard guard(m_order);
        return m_stagings;
    }
    // Workers that passed newest-wins; those that then did not publish were overtaken.
    int waited_for_turn() const { return m_awaiting_turn.load(); }
    std::vector<Publication> publications() {
        const std::lock_guard guard(m_published_lock);
        return m_published;
    }

private:
    Instant now() {
        if (t_path == nullptr) {
            // Only stagings read the clock; anything else would leave the order lock taken.
            ADD_FAILURE() << "the clock was read outside a staging";
            return scaled_now();
        }
        t_order = std::unique_lock(m_order);
        // Strictly increasing: a worker knows its record by its arrival time alone.
        Instant at = scaled_now();
        if (!m_stagings.empty() && at <= m_stagings.back().at) {
            at = m_stagings.back().at + 1ns;
        }
        m_stagings.push_back(Staging{at, *t_path});
        return at;
    }

    Instant scaled_now() const {
        return m_base + (std::chrono::steady_clock::now() - m_started) * speedup;
    }

    bool start(std::function<void()> body) {
        std::size_t worker = no_worker;
        if (t_order.owns_lock()) {
            // No other staging can append while the order lock is held.
            const std::lock_guard guard(pending.lock);
            Staging& last = m_stagings.back();
            last.list_size = pending.files.size();
            last.was_last = !pending.files.empty() && pending.files.back().arrived_at == last.at;
            worker = m_stagings.size() - 1;
            t_order.unlock();
        }
        return threads.start([worker, body = std::move(body)] {
            t_worker = worker;
            body();
        });
    }

    void awaiting_turn() {
        ++m_awaiting_turn;
        // Widens the gap between newest-wins and the turn, where a newer staging can still come.
        thread_local std::minstd_rand random(std::random_device{}());
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
        // Every staging on the log has appended by now, and its newest arrival was stored under
        // the list lock before this lock was released, so the worker's re-read must see it.
        const std::lock_guard guard(m_order);
        if (t_worker < m_stagings.size() && m_stagings.size() > t_worker + 1) {
            m_stagings[t_worker].overtaken_before_turn = true;
        }
    }

    void publish(const std::vector<shell::NativePath>& files) {
        {
            const std::lock_guard guard(m_published_lock);
            m_published.push_back(Publication{t_worker, files});
        }
        // A real publication takes a while; newer workers queue for their turn meanwhile.
        thread_local std::minstd_rand random(std::random_device{}());
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
    }

    static inline thread_local std::unique_lock<std::mutex> t_order;
    static inline thread_local std::size_t t_worker = no_worker;
    static inline thread_local const std::string* t_path = nullptr;

    // Far from the clock's epoch, so that times 20 s before the first staging exist.
    const Instant m_base = Instant{} + std::chrono::hours(1000);
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::mutex m_order;
    std::vector<Staging> m_stagings; // in the order of the list, which is arrival order
    std::mutex m_published_lock;
    std::vector<Publication> m_published; // in the order they reached publish
    std::atomic<int> m_awaiting_turn{0};
};

// Aborts the process when the test has not finished in time: a deadlock would otherwise only
// show as a CTest timeout, without saying where.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_lock);
              if (!m_done_changed.wait_for(lock, limit, [&] { return m_done; })) {
                  std::fprintf(stderr, "clipboard stress: not finished after %llds; deadlock?\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            const std::lock_guard guard(m_lock);
            m_done = true;
        }
        m_done_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done_changed;
    bool m_done = false;
    std::thread m_thread;
};

// The stagings that are on the list right after staging `k`: every earlier one that arrived less
// than the window before it, oldest first, then `k`.
std::vector<shell::NativePath> window_of(const std::vector<Staging>& stagings, std::size_t k) {
    std::vector<shell::NativePath> files;
    for (std::size_t i = 0; i <= k; ++i) {
        if (stagings[k].at - stagings[i].at < clipboard_window) {
            files.emplace_back(stagings[i].path);
        }
    }
    return files;
}

// Pauses between rounds, in real time: none, shorter than the debounce, longer than the debounce,
// and longer than the window, so that publications are both merged and separate and records
// both stay and expire.
constexpr std::chrono::microseconds pauses[] = {0us, 500us, 3ms, 25ms, 200us, 8ms};

TEST(ClipboardStress, ConcurrentStagingsPublishExactlyTheirWindowInOrder) {
    const Watchdog watchdog(120s);
    StressHarness h;

    int round = 0;
    std::barrier between_rounds(stagers, [&]() noexcept {
        std::this_thread::sleep_for(pauses[round % std::size(pauses)]);
        ++round;
    });
    std::vector<std::thread> stager_threads;
    for (int s = 0; s < stagers; ++s) {
        stager_threads.emplace_back([&, s] {
            std::minstd_rand random(static_cast<unsigned>(s) + 1);
            std::uniform_int_distribution<int> jitter_us(0, 60);
            for (int i = 0; i < stagings_per_stager; ++i) {
                h.stage("/home/ana/Downloads/Para la IA " + std::to_string(s) + "-" +
                        std::to_string(i) + ".txt");
                std::this_thread::sleep_for(std::chrono::microseconds(jitter_us(random)));
                if ((i + 1) % stagings_per_round == 0) {
                    between_rounds.arrive_and_wait();
                }
            }
        });
    }
    for (auto& thread : stager_threads) {
        thread.join();
    }
    ASSERT_TRUE(h.threads.wait_all_done(60s)) << "a clipboard worker never ended";
    h.threads.join_all();
    ASSERT_EQ(h.threads.refused(), 0) << "the system refused a thread; nothing below would hold";

    const std::vector<Staging> stagings = h.stagings();
    const auto publications = h.publications();
    ASSERT_EQ(stagings.size(), std::size_t{stagers * stagings_per_stager});

    std::map<std::string, std::size_t> index_of;
    for (std::size_t k = 0; k < stagings.size(); ++k) {
        index_of.emplace(stagings[k].path, k);
    }
    ASSERT_EQ(index_of.size(), stagings.size()) << "paths must be unique";

    // The sweep: after each staging the list holds exactly its window.
    std::size_t largest = 0;
    for (std::size_t k = 0; k < stagings.size(); ++k) {
        const std::size_t expected = window_of(stagings, k).size();
        largest = std::max(largest, stagings[k].list_size);
        EXPECT_TRUE(stagings[k].was_last) << "staging " << k << " is not the list's last record";
        EXPECT_EQ(stagings[k].list_size, expected) << "list size after staging " << k;
    }

    ASSERT_FALSE(publications.empty());
    std::size_t previous_newest = 0;
    for (std::size_t p = 0; p < publications.size(); ++p) {
        SCOPED_TRACE("publication " + std::to_string(p));
        const auto& files = publications[p].files;
        const std::size_t worker = publications[p].worker;
        // A publication that cannot be read on goes on to the next one.
        if (worker >= stagings.size()) {
            ADD_FAILURE() << "published outside a worker";
            continue;
        }
        EXPECT_FALSE(stagings[worker].overtaken_before_turn)
            << "a worker published although a newer staging was recorded before its turn";
        if (files.empty()) {
            ADD_FAILURE() << "published no files";
            continue;
        }
        EXPECT_EQ(files.back(), shell::NativePath{stagings[worker].path})
            << "a worker published a list whose newest record is not its own";
        const auto found = index_of.find(files.back().string());
        if (found == index_of.end()) {
            ADD_FAILURE() << "published a file never staged: " << files.back();
            continue;
        }
        const std::size_t newest = found->second;
        if (p > 0) {
            EXPECT_GT(newest, previous_newest) << "an older publication reached publish later";
        }
        previous_newest = newest;
        EXPECT_EQ(files, window_of(stagings, newest));
    }
    EXPECT_EQ(previous_newest, stagings.size() - 1) << "the last staging was never published";

    std::printf("%zu stagings, %d workers waited for their turn, %zu publications, longest "
                "list %zu\n",
                stagings.size(), h.waited_for_turn(), publications.size(), largest);
}

} // namespace
} // namespace orvante
