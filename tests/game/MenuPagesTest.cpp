// The page table: a sanity pass over every page, the numbers some captions
// show, the templates and the layout by language.
#include "game/frontend/MenuPages.h"

#include "game/shell/Language.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins the menu page table and the functions that read it. One pass checks rules that hold for all
// pages, then single entries are compared with known numbers, and the rest covers caption texts,
// the pause and profile templates and the widths chosen by language. The table and the widths are
// globals, so the fixture resets the pages around each test and ends on the layout of language 0.
class MenuPagesTest : public testing::Test {
protected:
    void SetUp() override { MenuPagesReset(); }
    void TearDown() override
    {
        MenuPagesReset();
        MenuSetLayoutForLanguage(0);
    }
};

// Tells the item types that carry a current value between 0 and their maximum from those whose
// value must stay 0.
bool HasValue(uint32_t type) { return type == MIT_OPTION || type == MIT_CHOICE; }

TEST_F(MenuPagesTest, EveryPageHoldsTogether)
{
    // The checks in this loop do not stop the test, and each prints its page and usually its item,
    // so one run reports every broken entry.
    for (uint32_t id = 0; id < MENU_PAGE_COUNT; id++) {
        const MenuPage &p = gMenuPages[id];
        EXPECT_GE(p.count, 0) << id;
        EXPECT_LE(p.count, 16) << id;
        // Widgets belong to a page on screen, so a freshly reset table must not hold a pointer to
        // one.
        EXPECT_EQ(p.widget, nullptr) << id;
        // Goes over all the item slots and not just the counted ones, because some pages keep
        // items past their count.
        for (uint32_t i = 0; i < MENU_PAGE_ITEMS; i++) {
            const MenuItem &m = p.items[i];
            EXPECT_EQ(m.widget, nullptr);
            // A link keeps its target page number in the maximum field, so the bound here is the
            // page range, 0 to 70, and not a limit on a value.
            if (m.type == MIT_LINK) {
                EXPECT_GE(m.maximum, 0) << id << "/" << i;
                EXPECT_LT(m.maximum, 71) << id << "/" << i;
            }
            if (HasValue(m.type)) {
                EXPECT_GE(m.value, 0) << id << "/" << i;
                EXPECT_LE(m.value, m.maximum) << id << "/" << i;
            } else {
                EXPECT_EQ(m.value, 0) << id << "/" << i;
            }
        }
    }
    // Records whose content the page widget draws are all zero.
    for (uint32_t id : {15u, 45u, 52u, 58u, 59u, 61u, 63u, 67u, 68u}) {
        const MenuPage &p = gMenuPages[id];
        // The OR of the fields is zero only if each of them is, so one check covers the whole
        // record.
        EXPECT_EQ(p.count | p.backPage | p.backFocus | int32_t(p.title), 0) << id;
        for (const MenuItem &m : p.items) EXPECT_EQ(m.type | m.text | m.caption, 0u) << id;
    }
    // Counts stand as listed, so pages 24 and 25 keep a hidden last item and
    // page 36 holds its nine links past its one counted item.
    EXPECT_EQ(gMenuPages[24].count, 6);
    EXPECT_EQ(gMenuPages[24].items[6].caption, 153u);
    EXPECT_EQ(gMenuPages[25].count, 2);
    EXPECT_EQ(gMenuPages[25].items[2].caption, 153u);
    EXPECT_EQ(gMenuPages[25].backFocus, 3);
    EXPECT_EQ(gMenuPages[36].count, 1);
    EXPECT_EQ(gMenuPages[36].items[9].maximum, 19);
    EXPECT_EQ(gMenuPages[0].items[7].maximum, 37);
    // The main menu of this build, and the title slot of the event menu.
    EXPECT_EQ(gMenuPages[70].count, 6);
    EXPECT_EQ(gMenuPages[70].items[2].caption, 42u);
    EXPECT_EQ(gMenuPages[70].items[2].maximum, 1);
    EXPECT_EQ(gMenuPages[6].title, 1153u);
    // The back items of pages 20 to 22 carry 19.
    for (uint32_t id : {20u, 21u, 22u}) EXPECT_EQ(gMenuPages[id].items[0].maximum, 19) << id;
    EXPECT_EQ(gMenuPages[12].backPage, 11);
    EXPECT_EQ(gMenuPages[69].backPage, 27);
    EXPECT_EQ(gMenuPages[57].items[0].help, 1153u);
}

TEST_F(MenuPagesTest, DifficultyItemsAreChoicesExactlyAtThree)
{
    // All four start at 1 and so as plain options. Only the item on page 2 has a maximum of 3, the
    // value at which a difficulty item turns into a choice.
    for (auto [page, item, maximum] : {std::tuple{2u, 6u, 3}, {5u, 3u, 2}, {8u, 3u, 2}, {11u, 4u, 2}}) {
        const MenuItem &m = gMenuPages[page].items[item];
        EXPECT_EQ(m.caption, 51u) << page;
        EXPECT_EQ(m.maximum, maximum) << page;
        EXPECT_EQ(m.value, 1) << page;
        EXPECT_EQ(m.type, uint32_t(MIT_OPTION)) << page;
    }
}

TEST_F(MenuPagesTest, CaptionsThatShowNumbers)
{
    // The captions fall into four groups: the value as it is (50), the value plus one for lists
    // counted from 1 (7 shows 8), the value minus five (0 shows -5), and steps of five percent (7
    // shows 35%).
    const struct {
        uint32_t caption;
        int32_t value;
        const char *shown;
    } cases[] = {
        {50, 12, "12"}, {88, 0, "1"},  {89, 7, "8"},   {115, 3, "4"},    {796, 0, "1"},   {813, 9, "10"},
        {818, 0, "-5"}, {818, 10, "5"}, {134, 20, "100%"}, {135, 7, "35%"}, {136, 0, "0%"}, {819, 1, "5%"},
        {820, 19, "95%"},
    };
    for (const auto &c : cases) {
        MenuItem m = {MIT_OPTION, c.value, 30, c.caption, 0, 0, nullptr};
        char out[32];
        MenuItemValueText(&m, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.caption;
    }
    // Any other caption shows its base text + value.
    LanguageSetText(1160, "slot seven");
    MenuItem m = {MIT_OPTION, 7, 10, 786, 1153, 0, nullptr};
    char out[32];
    MenuItemValueText(&m, out, sizeof out);
    EXPECT_STREQ(out, "slot seven");
    // The fixture does not touch the language texts, so the test clears the slot it filled.
    LanguageSetText(1160, nullptr);
}

TEST_F(MenuPagesTest, PauseMenuTemplatesInOrder)
{
    // The two arrays run in parallel, and a template's index is part of what is checked: one
    // inserted in the middle shifts all those after it.
    const uint32_t types[13] = {7, 22, 2, 2, 2, 2, 2, 2, 2, 2, 14, 23, 2};
    const uint32_t texts[13] = {177, 108, 69, 107, 175, 170, 172, 173, 31, 169, 154, 12, 20};
    for (uint32_t i = 0; i < 13; i++) {
        EXPECT_EQ(kMenuPauseTemplates[i].type, types[i]) << i;
        EXPECT_EQ(kMenuPauseTemplates[i].text, texts[i]) << i;
    }
    EXPECT_EQ(kMenuPauseTemplates[2].maximum, 40);
    EXPECT_EQ(kMenuPauseTemplates[12].help, 219u);
    EXPECT_EQ(kMenuProfileTemplates[0].maximum, 29);
    EXPECT_EQ(kMenuProfileTemplates[1].help, 284u);
}

TEST_F(MenuPagesTest, ItemWidthByLanguage)
{
    // The bar is derived from the item width, 32 less, so language 5 gives 325 - 32 = 293. The pit
    // menu is widened for languages 4 and 5 only.
    const struct {
        uint32_t language;
        float item, pit;
    } cases[] = {{0, 270.0f, 150.0f}, {1, 270.0f, 150.0f}, {2, 280.0f, 150.0f}, {3, 315.0f, 150.0f},
                 {4, 315.0f, 180.0f}, {5, 325.0f, 180.0f}, {6, 270.0f, 150.0f}};
    for (const auto &c : cases) {
        MenuSetLayoutForLanguage(c.language);
        // These widths are whole numbers that a float holds exactly, so plain equality is enough.
        EXPECT_EQ(gMenuItemWidth, c.item) << c.language;
        EXPECT_EQ(gMenuBarWidth, c.item - 32.0f) << c.language;
        EXPECT_EQ(gPitMenuWidth, c.pit) << c.language;
    }
}

} // namespace
