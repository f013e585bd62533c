/*
 * Checks the plans, environment files and format reference that ship with the program against the
 * readers in the plan library. The first test walks the plans directory and loads every .plan and
 * .env file it finds. The second builds the set of read-only interfaces from the built-in list and
 * the short tree, then requires the smoke plan to send exactly that set. The third cuts the
 * unlabelled fenced blocks out of the reference document and parses those that hold a step. The
 * directory and document paths come from compile definitions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "catalogue/Catalogue.h"
#include "catalogue/InterfaceFiles.h"
#include "plan/PlanFile.h"
#include "plan/Variables.h"
#include "tests/TestDir.h"

namespace {

// Set by the build, so these tests read the files from wherever the source tree lies.
const std::string kPlans = DIDUVOZ_PLANS_DIR;
const std::string kShortTree = DIDUVOZ_SHORT_TREE_DIR;
const std::string kPlansDoc = DIDUVOZ_PLANS_DOC;

// rfind with a start of 0 only matches at the front, so this is a starts-with test on each of the
// two prefixes.
bool OnlyReads(const std::string& name) {
    return name.rfind("Get", 0) == 0 || name.rfind("PtzGet", 0) == 0;
}

}  // namespace

TEST(PlanSamples, EveryShippedPlanAndEnvironmentReads) {
    int plans = 0;
    int environments = 0;
    // The walk is recursive, so plans in subdirectories are loaded too, and any file with another
    // extension is passed over.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kPlans)) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        if (entry.path().extension() == ".plan") {
            auto loaded = plan::LoadPlanFile(path);
            EXPECT_TRUE(loaded) << plan::PlanErrorMessage(loaded.error());
            ++plans;
        } else if (entry.path().extension() == ".env") {
            plan::Environment env;
            auto loaded = plan::LoadEnvironmentFile(path, env);
            EXPECT_TRUE(loaded) << plan::EnvironmentErrorMessage(loaded.error());
            ++environments;
        }
    }
    // The lower bounds stop an empty or wrongly set directory from passing with nothing checked.
    EXPECT_GE(plans, 3);
    EXPECT_GE(environments, 1);
}

// The smoke plan sends exactly the shipped interfaces that only read: a new Get interface must
// join it, and nothing that changes a device may slip in.
TEST(PlanSamples, SmokeSendsEveryShippedReadOnlyInterface) {
    // Each entry pairs a module name with an interface name, so the same name under two modules
    // counts twice.
    std::set<std::pair<std::string, std::string>> shipped;
    for (const API_INTERFACE& rec : BuiltinInterfaces("pw"))
        if (OnlyReads(rec.strName))
            shipped.emplace(BuiltinModuleNames().at(static_cast<std::size_t>(rec.nModule)),
                            rec.strName);
    // Interfaces from the short tree join the built-in ones; a name already in the set is not
    // added again.
    for (const std::string& module : ScanModules(kShortTree))
        for (const std::string& stem : ScanInterfaceFiles(JoinPath(kShortTree, module))) {
            const std::string name = ParseInterfaceFileName(stem).strName;
            if (OnlyReads(name)) shipped.emplace(module, name);
        }
    // An empty set would let an empty smoke plan pass the equality at the end.
    ASSERT_FALSE(shipped.empty());

    auto smoke = plan::LoadPlanFile(kPlans + "/smoke.plan");
    ASSERT_TRUE(smoke) << plan::PlanErrorMessage(smoke.error());
    std::set<std::pair<std::string, std::string>> sent;
    for (const plan::Step& step : smoke.value().steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.action, plan::StepAction::Short);
        sent.emplace(step.module, step.interface);
        std::set<plan::Subject> checked;
        for (const plan::Assertion& assertion : step.assertions) checked.insert(assertion.subject);
        // Every step must check both the status and the XML, and nothing else; repeated checks on
        // one subject collapse in the set.
        EXPECT_EQ(checked, (std::set<plan::Subject>{plan::Subject::Status, plan::Subject::Xml}));
    }
    // Equality works both ways: a read-only interface missing from the plan fails, and so does a
    // sent interface outside the set.
    EXPECT_EQ(sent, shipped);
}

// The format reference's examples are plans the reader takes (includes as from plans/).
TEST(PlanSamples, TheReferenceExamplesRead) {
    const std::string doc = TestDir::Read(kPlansDoc);
    ASSERT_FALSE(doc.empty());
    int examples = 0;
    std::size_t at = 0;
    // Only a fence on a line of its own with no language tag matches, so tagged blocks are never
    // taken as examples.
    while ((at = doc.find("\n```\n", at)) != std::string::npos) {
        const std::size_t end = doc.find("\n```\n", at + 5);
        ASSERT_NE(end, std::string::npos);
        // The block runs from after the opening fence through the newline before the closing one:
        // for "x\n```\nstep a\n```\n" the opening match is at 1 and the closing at 12, giving
        // substr(6, 7), that is "step a\n".
        const std::string block = doc.substr(at + 5, end + 1 - (at + 5));
        // Moving past the closing fence keeps it from being taken as the opening of the next
        // block.
        at = end + 5;
        // Blocks that neither start with a step nor hold a line beginning with one are prose or
        // fragments and are skipped.
        if (block.rfind("step ", 0) != 0 && block.find("\nstep ") == std::string::npos) continue;
        SCOPED_TRACE(block);
        // Passing the plans directory lets the examples' includes resolve as they would for a plan
        // kept there.
        auto parsed = plan::ParsePlanText(block, "example.plan", kPlans);
        EXPECT_TRUE(parsed) << plan::PlanErrorMessage(parsed.error());
        ++examples;
    }
    // At least five examples must be found, so a change to the fence style cannot quietly leave
    // nothing checked.
    EXPECT_GE(examples, 5);
}
