// An Invocation as it changes hands (the router moves it into a task, a task into a thread):
// only the one that holds it answers, once; the one it was moved from is answered already, so it
// neither answers nor rejects, also not when it is destroyed.
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using shell::CommandResult;
using shell::Invocation;
using Json = nlohmann::json;

// What reached the page, per call: "<call>: <result>" or "<call>: rejected <text>".
class Page {
public:
    // The responder is kept small (two words), as the shell's own are: a library may keep such a
    // target in the std::function itself and copy it on a move, leaving the source callable.
    Invocation call(const std::string& name) {
        names_.push_back(name);
        return Invocation(name, Json::object(), "main", "http://127.0.0.1:1",
                          [this, call = names_.size() - 1](CommandResult r) {
                              answers.push_back(names_[call] + ": " +
                                                (r ? r.value().dump() : "rejected " + r.error()));
                          });
    }
    std::vector<std::string> answers;

private:
    std::vector<std::string> names_;
};

struct MoveCase {
    const char* name;
    // Hands the call "a" on from `from`, which stays behind moved-from.
    std::function<void(Page&, std::optional<Invocation>& from)> hand_on;
    std::vector<std::string> answers;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class InvocationMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(InvocationMove, OnlyTheNewHolderAnswers) {
    Page page;
    std::optional<Invocation> from(page.call("a"));
    GetParam().hand_on(page, from);
    ASSERT_TRUE(from.has_value());
    EXPECT_TRUE(from->answered());
    from->resolve(Json("from the moved-from one"));
    from->reject("from the moved-from one");
    from.reset();  // destroyed: no "ended without an answer"
    EXPECT_EQ(page.answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvocationMove,
    ::testing::Values(
        MoveCase{"ConstructedFromItThenResolved",
                 [](Page&, std::optional<Invocation>& from) {
                     Invocation to(std::move(*from));
                     EXPECT_FALSE(to.answered());
                     EXPECT_EQ(to.command(), "a");
                     to.resolve(1);
                 },
                 {"a: 1"}},
        MoveCase{"ConstructedFromItThenDroppedUnanswered",
                 [](Page&, std::optional<Invocation>& from) { Invocation to(std::move(*from)); },
                 {"a: rejected command a ended without an answer"}},
        MoveCase{"AssignedOverAnUnansweredOneThenResolved",
                 [](Page& page, std::optional<Invocation>& from) {
                     Invocation to = page.call("b");
                     to = std::move(*from);  // "b" is dropped unanswered: it rejects itself
                     EXPECT_EQ(to.command(), "a");
                     to.resolve(2);
                 },
                 {"b: rejected command b ended without an answer", "a: 2"}},
        MoveCase{"AssignedOverAnAnsweredOneThenDroppedUnanswered",
                 [](Page& page, std::optional<Invocation>& from) {
                     Invocation to = page.call("b");
                     to.resolve(3);
                     to = std::move(*from);
                 },
                 {"b: 3", "a: rejected command a ended without an answer"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
