// The report page's text: what the user's strings become in it, the tool's four decimals, a section
// for each part of the run and only for those, and a page that stays small for the largest search.

#include "kelvorn/tool/ReportHtml.h"

#include <gtest/gtest.h>

#include <string>

#include "ReportFixtures.h"

namespace kelvorn::tool::testing {
namespace {

std::size_t Occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

bool Contains(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

TEST(ReportHtml, TheUsersTextsAreShownAsTextWithUnseenBytesWrittenOut) {
    ReportData data = GeneticFixture();
    data.Run.Data.Path = "d\xC3\xA9j\xC3\xA0/<b>&\"'\x01\xFF</script><script>x()</script>.txt";
    data.Run.Options.push_back({"Note<", "tab\there"});
    const std::string page = ReportHtml(data);
    EXPECT_TRUE(Contains(page, "d\xC3\xA9j\xC3\xA0/&lt;b&gt;&amp;&quot;&#39;\\x01\\xFF&lt;/script&gt;&lt;script&gt;x()"))
        << "well-formed UTF-8 stays, markup is escaped, other bytes are written as \\xHH";
    EXPECT_TRUE(Contains(page, "<th>Note&lt;</th><td>tab\\x09here</td>"));
    // Three scripts: the data, the chart library and the page's own.
    EXPECT_EQ(Occurrences(page, "<script"), 3U);
    EXPECT_EQ(Occurrences(page, "</script>"), 3U);
}

TEST(ReportHtml, ErrorsAreWrittenWithTheToolsFourDecimals) {
    EXPECT_TRUE(Contains(ReportHtml(GeneticFixture()), "<th>Target</th><td>0.0500</td>"));
    const std::string page = ReportHtml(ExhaustiveFixture());
    EXPECT_TRUE(Contains(page, "<th>Target</th><td>0.0000 (the least error)</td>"));
    EXPECT_TRUE(Contains(page, "Best: error 0.0147 with learning rate 3, momentum 0.25, 16 neurons, 2600 epochs"));
    EXPECT_TRUE(Contains(page, "<tr><td>1</td><td>0.0147</td><td>3</td><td>0.25</td><td>16</td><td>2600</td>"));
    // A best setting without a note on its error is not followed by the page of a run that scored nothing.
    EXPECT_FALSE(Contains(page, "No setting was scored."));
}

TEST(ReportHtml, EachPartOfTheRunHasItsSectionAndNoOtherIsThere) {
    struct Case {
        const char* Name;
        bool Genetic;
        bool Exhaustive;
        bool Network;
        bool HeldOut;
    };
    const Case cases[] = {
        {"a genetic search alone", true, false, false, false},
        {"an exhaustive search with its network", false, true, true, false},
        {"a network with held-out predictions", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ReportData data = c.Genetic ? GeneticFixture() : ExhaustiveFixture();
        if (c.Network) data.Network = NetworkFixture(30, c.HeldOut);
        const std::string page = ReportHtml(data);
        EXPECT_EQ(Contains(page, "<section id=\"genetic\">"), c.Genetic);
        EXPECT_EQ(Contains(page, "id=\"chart-slice-epochs\""), c.Genetic);
        EXPECT_EQ(Contains(page, "<section id=\"exhaustive\">"), c.Exhaustive);
        EXPECT_EQ(Contains(page, "id=\"chart-heatmap-3\""), c.Exhaustive);
        EXPECT_EQ(Contains(page, "<section id=\"network\">"), c.Network);
        EXPECT_EQ(Contains(page, "id=\"chart-held-out\""), c.HeldOut);
    }
}

// A page of a running search is the same page with a reload and a line that says so; without the
// running part the page has neither.
TEST(ReportHtml, ARunningPageReloadsAndSaysWhenItWasWrittenAndTheFinalPageDoesNeither) {
    const ReportData final = GeneticFixture();
    ReportData running = final;
    running.Live = ReportLive{"2027-01-04 18:42:07", "generation 12, best error 0.0700", "", 3};
    const std::string page = ReportHtml(running);
    const std::string reload = "<meta http-equiv=\"refresh\" content=\"3\">\n";
    const std::string line = "<p id=\"running\">running, updated at 2027-01-04 18:42:07: generation 12, best error 0.0700</p>";
    ASSERT_EQ(Occurrences(page, reload), 1U);
    ASSERT_EQ(Occurrences(page, line), 1U);
    std::string without = page;
    without.erase(without.find(reload), reload.size());
    without.erase(without.find(line), line.size());
    EXPECT_EQ(without, ReportHtml(final));
    EXPECT_FALSE(Contains(ReportHtml(final), "http-equiv"));
    EXPECT_FALSE(Contains(ReportHtml(final), "running, updated at"));

    // With nothing scored yet the page says what it waits for, where the final page says nothing was.
    ReportData starting;
    starting.Live = ReportLive{"18:42", "starting", "The map is drawn when the search ends.", 5};
    EXPECT_TRUE(Contains(ReportHtml(starting), "<p class=\"best\">The map is drawn when the search ends.</p>"));
    starting.Live->Pending.clear();
    EXPECT_TRUE(Contains(ReportHtml(starting), "<p class=\"best\">No setting scored yet.</p>"));
    starting.Live.reset();
    EXPECT_TRUE(Contains(ReportHtml(starting), "<p class=\"best\">No setting was scored.</p>"));
}

TEST(ReportHtml, TheLargestRunsMakeSmallPages) {
    // A full map of 484,096 errors and 20,000 predictions, against a page with no data at all.
    ReportData large = ExhaustiveFixture();
    large.Network = NetworkFixture(20000, true);
    ReportData empty;
    EXPECT_LT(ReportHtml(large).size(), ReportHtml(empty).size() + 200'000);
}

}  // namespace
}  // namespace kelvorn::tool::testing
