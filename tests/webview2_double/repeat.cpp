/*
 * Carries a repeated step through to its summary. Each repetition is posted as a message of its
 * own, and its done callback posts the next, so the repetitions form a chain, not a loop. The
 * callbacks share the Repetition and keep it alive in between. The chain ends past the count or
 * when stopped gives a reason; the tally is then logged and ended is called last.
 */
#include "repeat.hpp"

#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

void RepeatTally::add(const std::string& outcome, const JsonValue& answer) {
    ++m_outcomes[outcome];
    const std::string text = shell::to_json(answer);
    for (auto& [known, count] : m_answers) {
        if (known == text) {
            ++count;
            return;
        }
    }
    // With 32 distinct answers held, a new one only raises m_other_answers; those already known
    // still get their counts.
    if (m_answers.size() < most_distinct_answers) {
        m_answers.emplace_back(text, 1);
    } else {
        ++m_other_answers;
    }
}

JsonObject RepeatTally::summary(std::string_view outcomes_key, std::string_view answer_key) const {
    JsonObject outcomes;
    for (const auto& [outcome, count] : m_outcomes) {
        outcomes.emplace_back(outcome, count);
    }
    JsonArray answers;
    for (const auto& [answer, count] : m_answers) {
        // Parsed back so that the log holds the answer as JSON; text that does not parse is logged
        // as a string.
        auto parsed = shell::parse_json(answer);
        answers.push_back(JsonValue::object(
            {{std::string(answer_key), parsed ? std::move(parsed.value()) : JsonValue(answer)},
             {"count", count}}));
    }
    return {{std::string(outcomes_key), std::move(outcomes)},
            {"answers", std::move(answers)},
            {"other_answers", m_other_answers}};
}

namespace {

void end(Repetition& repetition, std::size_t times, const char* stopped) {
    JsonObject record{
        {repetition.step, repetition.id}, {"object", repetition.object}, {"times", times}};
    JsonObject summary = repetition.tally.summary(repetition.outcomes_key, repetition.answer_key);
    record.insert(record.end(), summary.begin(), summary.end());
    if (stopped != nullptr) {
        record.emplace_back("stopped", stopped);
    }
    log_event("repeat_done", std::move(record));
    if (repetition.ended) {
        repetition.ended();
    }
}

} // namespace

void repeat_from(const std::shared_ptr<Repetition>& repetition, std::size_t number) {
    // From a message of its own: after every callback the one before queued (its answers).
    SimulatedRuntime::get().post([repetition, number] {
        if (number > repetition->times) {
            end(*repetition, repetition->times, nullptr);
            return;
        }
        if (const char* stopped = repetition->stopped(); stopped != nullptr) {
            // Repetition `number` has not run: stopped before the fifth, the record says 4 times.
            end(*repetition, number - 1, stopped);
            return;
        }
        call_log().set_quiet(true);
        repetition->run(*repetition, number, [repetition, number] {
            call_log().set_quiet(false);
            repeat_from(repetition, number + 1);
        });
        // Lifted here too, as done may not have been called by the time run returns.
        call_log().set_quiet(false);
    });
}

} // namespace orvante::testing::webview2
