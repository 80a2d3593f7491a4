/*
 * Checks how a list of applications is split into pages and how one is found by a typed name.
 * Paging adds up an estimated cost for each entry and starts a new page when the next entry would
 * pass the budget, keeping the order. Lookup normalizes the query, then prefers an equal bundle
 * identifier or name over a name that begins with the query, and that over one that contains it.
 */
#include "Ombrel/models/AppLookup.hpp"
#include "Ombrel/models/AppPaging.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

// An entry whose estimated cost is exactly `cost`: no icon, texts of the right length after `tag`.
AppInfo costing(std::int64_t cost, std::string tag = "x") {
    // Inverts the estimate for an entry without icon, 2 * text bytes + 68: a cost of 100 needs 16
    // bytes, so tag "app0" gets a name of 12. The cost must be even and leave room for the tag, or
    // the unsigned subtraction wraps.
    const auto textBytes = static_cast<std::size_t>((cost - 68) / 2);
    return AppInfo{tag, std::string(textBytes - tag.size(), 'n'), std::nullopt};
}

std::vector<std::size_t> pageSizes(const std::vector<AppsPage>& pages) {
    std::vector<std::size_t> sizes;
    // Page numbers must run from 0 without gaps and only the final page may be marked last,
    // whatever the sizes are.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].page, std::int64_t(i));
        EXPECT_EQ(pages[i].isLast, i + 1 == pages.size());
        sizes.push_back(pages[i].apps.size());
    }
    return sizes;
}

TEST(AppPaging, EstimatesEachEntryFromItsLengths) {
    EXPECT_EQ(estimatedPagingCost(AppInfo{"com.apple.Notes", "Notes", std::nullopt}), 2 * (15 + 5) + 68);
    EXPECT_EQ(estimatedPagingCost(AppInfo{"c", "Café", std::nullopt}), 2 * (1 + 5) + 68); // UTF-8 bytes
    // An icon counts four for every three bytes plus 4, so 3000 bytes give 4004. An empty icon
    // costs the same as none: both entries come to 72.
    EXPECT_EQ(estimatedPagingCost(AppInfo{"c", "n", Bytes(3000)}), 4 + 4004 + 64);
    EXPECT_EQ(estimatedPagingCost(AppInfo{"c", "n", Bytes{}}), 4 + 4 + 64);
}

TEST(AppPaging, FillsEachPageUpToTheBudget) {
    // An empty list still gives one page, marked last, so a receiver waiting for the last page
    // gets one.
    EXPECT_EQ(paginateApps({}), (std::vector<AppsPage>{AppsPage{{}, 0, true}}));

    struct Case {
        const char* name;
        std::vector<std::int64_t> costs;
        std::vector<std::size_t> sizes;
    };
    // The budget below is 200 and may be met exactly, so 100 + 100 share a page. In the last case
    // 150 + 80 is too much, 80 + 80 = 160 fits, and a third 80 would make 240.
    const Case cases[] = {
        {"over half the budget each", {120, 120, 120}, {1, 1, 1}},
        {"exactly half the budget each", {100, 100, 100, 100, 100}, {2, 2, 1}},
        {"an entry over the budget travels alone", {100, 250, 100}, {1, 1, 1}},
        {"small entries fill the rest", {150, 80, 80, 80}, {1, 2, 1}},
    };
    for (const auto& c : cases) {
        std::vector<AppInfo> apps;
        for (std::size_t i = 0; i < c.costs.size(); ++i) apps.push_back(costing(c.costs[i], "app" + std::to_string(i)));
        const auto pages = paginateApps(apps, 200);
        EXPECT_EQ(pageSizes(pages), c.sizes) << c.name;
        // Joining the pages again shows that no entry was lost, repeated or moved.
        std::vector<AppInfo> joined;
        for (const auto& page : pages) joined.insert(joined.end(), page.apps.begin(), page.apps.end());
        EXPECT_EQ(joined, apps) << c.name;
    }
}

TEST(AppLookup, FindsAnApplicationByName) {
    const std::vector<AppInfo> apps{
        {"org.example.mirror", "com.apple.Reader", std::nullopt},
        {"com.apple.Reader", "Reader", std::nullopt},
        {"com.apple.Notes", "Notes Archive", std::nullopt},
        {"com.apple.Notes2", "Notes", std::nullopt},
        {"com.example.cafe", "Café", std::nullopt},
        {"com.apple.Safari", "Safari", std::nullopt},
        {"com.example.xcode", "Xcode", std::nullopt},
        {"com.example.codec", "Codec Studio", std::nullopt},
        {"com.apple.Maps", "Maps", std::nullopt},
        {"com.apple.Mail", "Mail", std::nullopt},
        {"com.example.mail", "Mail", std::nullopt},
    };
    // Blanks can stand before the suffix as well as around the query, so " .APP" must leave no
    // trailing space behind.
    const std::pair<const char*, const char*> cases[] = {
        {"Safari.app ", "com.apple.Safari"},
        {" \tsafari .APP\n", "com.apple.Safari"},
        {"ｓａｆａｒｉ", "com.apple.Safari"},              // full-width letters
        {"COM.APPLE.READER", "com.apple.Reader"},           // a bundle identifier beats an equal name
        {"note", "com.apple.Notes2"},                       // begins with it, fewest characters
        {"notes", "com.apple.Notes2"},                      // equal
        {"archive", "com.apple.Notes"},                     // contains it
        {"cafe", "com.example.cafe"},                       // diacritics folded
        {"CAFÉ", "com.example.cafe"},
        {"code", "com.example.codec"},                      // beginning beats containing
        {"ma", "com.apple.Mail"},                           // same length: sort order
        {"mail", "com.apple.Mail"},                         // full tie: listed first
    };
    for (const auto& [query, bundleID] : cases) {
        const auto found = findApp(query, apps);
        ASSERT_TRUE(found) << query;
        EXPECT_EQ(found->bundleID, bundleID) << query;
    }
    // Queries that are blank once trimmed and stripped of ".app" must find nothing; an empty text
    // would otherwise begin every name.
    for (const char* nothing : {"", "   ", " \n", ".app", " .app ", "Photoshop"}) {
        EXPECT_FALSE(findApp(nothing, apps)) << "'" << nothing << "'";
    }
}

} // namespace
