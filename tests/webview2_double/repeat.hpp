#pragma once

// A step's `repeat` (a request's, a page's web message): the same thing done again, each time
// from a message of its own once the one before is done, as a page awaiting each answer does.
// Only the first is written as usual; the others' calls and callbacks are counted, not written,
// and event `repeat_done` sums up what came back, so the log stays small however many there are.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.hpp"

namespace orvante::testing::webview2 {

// What the repetitions got back: how often each outcome came, and each distinct answer with its
// count, a bounded number of them.
class RepeatTally {
public:
    static constexpr std::size_t most_distinct_answers = 32;

    void add(const std::string& outcome, const JsonValue& answer);
    // {outcomes_key: {outcome: count}, "answers": [{answer_key: answer, "count": n}],
    // "other_answers": how many were past the bound}.
    JsonObject summary(std::string_view outcomes_key, std::string_view answer_key) const;

private:
    std::map<std::string, std::size_t> m_outcomes;
    std::vector<std::pair<std::string, std::size_t>> m_answers; // as JSON text
    std::size_t m_other_answers = 0;
};

struct Repetition {
    // `outcomes` and `answers`: what repeat_done calls the tally's members.
    Repetition(std::string step_kind, std::string name, std::string where, std::size_t count,
               std::string outcomes, std::string answers)
        : step(std::move(step_kind)), id(std::move(name)), object(std::move(where)), times(count),
          outcomes_key(std::move(outcomes)), answer_key(std::move(answers)) {}

    std::string step; // what repeat_done names it by: "request", "web_message"
    std::string id;
    std::string object; // the web view, or the frame, it happens in
    std::size_t times = 1;
    RepeatTally tally;
    std::string outcomes_key;
    std::string answer_key;
    // Why no more can come (the web view closed), or null.
    std::function<const char*()> stopped;
    // Does repetition `number` (from 2) and calls `done` once it is done.
    std::function<void(Repetition& self, std::size_t number, std::function<void()> done)> run;
    // Once repeat_done is written.
    std::function<void()> ended;
};

// Runs the repetitions from `number` on, quiet, then writes repeat_done (`times` done, and
// `stopped` when they could not all be).
void repeat_from(const std::shared_ptr<Repetition>& repetition, std::size_t number = 2);

} // namespace orvante::testing::webview2
