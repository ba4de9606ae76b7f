// The page table and the menu layout.
#include "game/frontend/MenuPages.h"

#include "game/shell/Language.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Builds the menu's page table at compile time and keeps a writable copy of it for the running
// menu. Small constexpr helpers lay out items and pages in kPages; MenuPagesReset copies that
// table over gMenuPages at start-up and whenever it is called, while MenuPagesInitial still gives
// the untouched values. Text is held as language text numbers: an item's displayed value is either
// a number worked out from its caption or the text found at its first text number plus its value.
// The layout widths are recomputed for the language in use.
constexpr MenuItem Item(uint32_t type, int32_t value, int32_t maximum, uint32_t caption, uint32_t text, uint32_t help)
{
    return MenuItem{type, value, maximum, caption, text, help, nullptr};
}
constexpr MenuItem Start(uint32_t text, uint32_t help = 0) { return Item(MIT_START, 0, 0, 0, text, help); }
// The target page travels in the slot that options use for their maximum, so that field must not
// be read as a range on a link.
constexpr MenuItem Link(int32_t target, uint32_t text, uint32_t help = 0)
{
    return Item(MIT_LINK, 0, target, 0, text, help);
}
constexpr MenuItem Back(uint32_t text, uint32_t help, int32_t word2 = 0)
{
    // word2 goes into the maximum slot too. Pages 20 to 22 pass 19 there, the page that links to
    // them.
    return Item(MIT_BACK, 0, word2, 0, text, help);
}
constexpr MenuItem Option(uint32_t caption, uint32_t text, int32_t value, int32_t maximum, uint32_t help = 0)
{
    return Item(MIT_OPTION, value, maximum, caption, text, help);
}
constexpr MenuItem Choice(uint32_t caption, uint32_t text, int32_t value, int32_t maximum, uint32_t help = 0)
{
    return Item(MIT_CHOICE, value, maximum, caption, text, help);
}
constexpr MenuItem Plain(uint32_t type, uint32_t text, uint32_t help) { return Item(type, 0, 0, 0, text, help); }

// The count is given apart from the item list and need not match it. Page 24 has seven items but a
// count of 6; page 28 has a count of 1 and no items listed. Back and focus are plain numbers kept
// with the page.
constexpr MenuPage Page(uint32_t title, int32_t count, int32_t back, int32_t focus,
                        std::initializer_list<MenuItem> items = {})
{
    MenuPage p{count, back, focus, title, nullptr, {}};
    uint32_t i = 0;
    // Slots without a listed item stay as the empty braces above left them. A list longer than the
    // item array does not compile, because kPages is evaluated as a constant.
    for (const MenuItem &item : items) p.items[i++] = item;
    return p;
}
constexpr MenuPage Empty() { return Page(0, 0, 0, 0); }
// A one-line message or a yes/no prompt.
constexpr MenuPage Prompt(uint32_t title, uint32_t text, int32_t value, int32_t maximum, uint32_t help = 0,
                          int32_t back = 0, int32_t focus = 0)
{
    // The answer is the item's value, added to the text number: text 2 with value 1 and maximum 1
    // starts on text 3 and can move to text 2. A maximum of 0 leaves a single message.
    return Page(title, 1, back, focus, {Choice(0, text, value, maximum, help)});
}

// Pages 24 and 25 keep a last item past their counts: the page code reads
// and writes it, but it is never shown.
constexpr MenuPage kPages[MENU_PAGE_COUNT] = {
    /* 0 */ Page(12, 7, 0, 0,
                 {Link(2, 13, 214), Link(5, 14, 215), Link(8, 15, 216), Link(18, 19, 218), Link(27, 21, 220),
                  Link(19, 20, 219), Link(46, 38), Link(37, 176, 221)}),
    /* 1 */ Prompt(22, 25, 0, 1),
    /* 2 */ Page(13, 7, 0, 0,
                 {Start(39, 234), Start(34, 222), Option(42, 841, 1, 40), Option(43, 821, 0, 14), Option(44, 45, 2, 4),
                  Option(50, 0, 12, 25), Option(51, 52, 1, 3, 238)}),
    /* 3 */ Page(56, 5, 0, 0,
                 {Back(156, 285), Option(57, 58, 1, 3, 242), Option(62, 4, 0, 1, 246), Option(68, 4, 1, 1, 259),
                  Option(63, 64, 0, 3, 251)}),
    /* 4 */ Prompt(23, 27, 0, 1),
    /* 5 */ Page(14, 4, 0, 0,
                 {Plain(MIT_START_CHAMPIONSHIP, 33, 222), Option(42, 841, 1, 40), Option(44, 45, 2, 4),
                  Option(51, 52, 1, 2, 238)}),
    /* 6 */ Page(1153, 6, 0, 0,
                 {Start(39, 269), Start(40, 270), Start(41, 271), Link(43, 29, 272), Link(56, 30, 274),
                  Link(0, 31, 275)}),
    /* 7 */ Prompt(24, 25, 0, 1),
    /* 8 */ Page(15, 4, 0, 0, {Start(34, 222), Option(42, 905, 1, 40), Option(44, 45, 2, 4), Option(51, 52, 1, 2, 238)}),
    /* 9 */ Page(15, 3, 0, 0, {Start(39, 269), Start(40, 270), Link(0, 173, 275)}),
    /* 10 */ Page(17, 4, 0, 0, {Link(11, 94, 294), Link(13, 95, 295), Link(14, 96, 296), Option(0, 1153, 0, 0)}),
    /* 11 */ Page(94, 6, 0, 0,
                  {Start(34, 222), Option(43, 821, 0, 12), Option(44, 45, 0, 4), Option(50, 0, 15, 15),
                   Option(51, 52, 1, 2, 238), Link(12, 98)}),
    /* 12 */ Page(98, 1, 11, 0),
    /* 13 */ Prompt(95, 99, 0, 0),
    /* 14 */ Prompt(96, 99, 0, 0),
    /* 15 */ Empty(),
    /* 16 */ Page(17, 6, 0, 0,
                  {Link(17, 156, 285), Option(0, 102, 0, 3), Option(43, 821, 0, 14), Option(44, 45, 2, 4),
                   Option(50, 0, 0, 8), Option(51, 52, 1, 2, 238)}),
    /* 17 */ Page(101, 6, 0, 0,
                  {Start(156, 285), Option(42, 841, 1, 40), Option(747, 52, 1, 2), Option(796, 0, 0, 0),
                   Option(133, 4, 0, 1, 229), Option(150, 151, 1, 1, 261)}),
    /* 18 */ Page(18, 8, 0, 0,
                  {Start(178, 286), Start(179, 287), Start(180, 288), Start(181, 289), Start(182, 290), Start(183, 291),
                   Start(184, 292), Start(185, 293)}),
    /* 19 */ Page(20, 5, 0, 0,
                  {Plain(MIT_CONTROLS, 111, 223), Link(20, 816, 817), Link(21, 112, 224), Link(22, 113, 225),
                   Link(24, 114, 226)}),
    /* 20 */ Page(816, 4, 0, 0,
                  {Back(156, 285, 19), Option(818, 0, 5, 10), Option(819, 0, 20, 20), Option(820, 0, 20, 20)}),
    /* 21 */ Page(112, 6, 0, 0,
                  {Back(156, 285, 19), Option(134, 0, 20, 20), Option(135, 0, 20, 20), Option(136, 0, 20, 20),
                   Option(711, 712, 0, 1), Option(660, 4, 0, 1)}),
    /* 22 */ Page(113, 4, 0, 0,
                  {Back(156, 285, 19), Option(137, 140, 0, 3), Option(786, 1153, 0, 3), Option(787, 788, 0, 2)}),
    /* 23 */ Page(139, 0, 0, 0),
    /* 24 */ Page(114, 6, 0, 0,
                  {Back(156, 285), Option(150, 151, 1, 1, 261), Option(148, 4, 1, 1, 257), Option(147, 4, 1, 1, 255),
                   Option(71, 4, 1, 1, 265), Option(70, 4, 1, 1, 263), Option(153, 4, 1, 1, 227)}),
    /* 25 */ Page(114, 2, 0, 3, {Back(156, 285), Option(150, 151, 1, 1, 261), Option(153, 4, 1, 1, 227)}),
    /* 26 */ Page(114, 2, 0, 3, {Back(156, 285), Option(153, 4, 1, 1, 227)}),
    /* 27 */ Page(21, 6, 0, 0,
                  {Plain(MIT_ALBUM, 73, 277), Link(33, 75, 279), Link(34, 74, 278), Link(35, 76, 280), Link(29, 79, 283),
                   Link(31, 80, 284)}),
    /* 28 */ Page(0, 1, 0, 0),
    /* 29 */ Page(79, 5, 0, 0,
                  {Back(156, 285), Choice(42, 841, 0, 0), Option(356, 969, 0, 0), Option(88, 0, 0, 7),
                   Option(85, 86, 0, 1)}),
    /* 30 */ Page(83, 1, 29, 0),
    /* 31 */ Page(80, 6, 0, 0,
                  {Back(156, 285), Choice(356, 969, 0, 0), Option(91, 1033, 0, 1), Option(89, 0, 0, 7),
                   Option(92, 1041, 0, 1), Option(93, 1049, 0, 0)}),
    /* 32 */ Page(84, 1, 31, 0),
    /* 33 */ Page(75, 1, 27, 0),
    /* 34 */ Prompt(74, 1153, 0, 0),
    /* 35 */ Prompt(76, 1154, 0, 0),
    /* 36 */ Page(106, 1, 0, 0,
                  {Link(37, 169), Link(37, 170), Link(37, 172), Link(37, 173), Link(37, 31), Link(37, 175), Link(38, 107),
                   Link(39, 108), Link(40, 69), Link(19, 20, 219)}),
    /* 37 */ Prompt(169, 2, 1, 1),
    /* 38 */ Prompt(782, 2, 1, 1),
    /* 39 */ Page(108, 0, 0, 0),
    /* 40 */ Page(69, 3, 0, 0, {Back(156, 285), Option(71, 4, 1, 1, 265), Option(70, 4, 1, 1, 263)}),
    /* 41 */ Page(0, 1, 0, 0),
    /* 42 */ Page(0, 1, 0, 0),
    /* 43 */ Page(0, 1, 0, 0),
    /* 44 */ Page(0, 1, 0, 0),
    /* 45 */ Empty(),
    /* 46 */ Page(38, 1, 0, 0, {Start(34, 222)}),
    /* 47 */ Page(0, 1, 0, 0),
    /* 48 */ Prompt(186, 1153, 0, 0, 0, 27, 1),
    /* 49 */ Prompt(186, 1153, 0, 0, 0, 27, 2),
    /* 50 */ Prompt(186, 1153, 0, 0, 0, 27, 3),
    /* 51 */ Prompt(187, 192, 1, 1),
    /* 52 */ Empty(),
    /* 53 */ Prompt(197, 2, 1, 1),
    /* 54 */ Prompt(199, 2, 1, 1),
    /* 55 */ Prompt(199, 2, 1, 1),
    /* 56 */ Prompt(772, 2, 1, 1),
    /* 57 */ Prompt(199, 2, 1, 1, 1153),
    /* 58 */ Empty(),
    /* 59 */ Empty(),
    /* 60 */ Page(736, 0, 0, 0),
    /* 61 */ Empty(),
    /* 62 */ Prompt(553, 2, 1, 1, 662),
    /* 63 */ Empty(),
    /* 64 */ Prompt(666, 2, 1, 1, 667),
    /* 65 */ Prompt(199, 2, 1, 1),
    /* 66 */ Page(187, 0, 0, 0),
    /* 67 */ Empty(),
    /* 68 */ Empty(),
    /* 69 */ Prompt(767, 2, 0, 1, 768, 27, 1),
    /* 70 */ Page(13, 6, 0, 0,
                  {Start(39, 234), Start(34, 222), Option(42, 841, 0, 1), Option(51, 52, 1, 2, 238), Link(19, 20, 219),
                   Link(37, 176, 221)}),
};

} // namespace

// The live table: option values, maxima and item types are changed in place here, and page
// pointers refer into it.
MenuPage gMenuPages[MENU_PAGE_COUNT];

// Fills the live table during static initialisation, before main. It stands below gMenuPages so
// that the table's own initialisation comes first. Initialisers in other source files cannot rely
// on the table being filled yet; kPages is a constant and has no such limit.
static struct InitialPages {
    InitialPages() { MenuPagesReset(); }
} sInitialPages;

// The same two links that page 27 starts with as its items 4 and 5.
const MenuItem kMenuProfileTemplates[MENU_PROFILE_TEMPLATES] = {Link(29, 79, 283), Link(31, 80, 284)};
// Several entries lead to the same prompt, page 37, and differ only in their text number, so the
// target alone does not tell which was picked.
const MenuItem kMenuPauseTemplates[MENU_PAUSE_TEMPLATES] = {
    Plain(MIT_RESUME, 177, 0), Plain(MIT_REPLAY, 108, 0), Link(40, 69), Link(38, 107), Link(37, 175),
    Link(37, 170),             Link(37, 172),             Link(37, 173), Link(37, 31), Link(37, 169),
    Plain(MIT_END_EVENT, 154, 0), Plain(MIT_QUIT, 12, 0), Link(19, 20, 219),
};

// Null here and -1 in the two numbers below mean that no page is open or remembered.
MenuPage *gCurrentMenuPage = nullptr;
int32_t gMenuPageId = -1;
int32_t gLastMenuPageId = -1;

int32_t gMenuColumnX = 36;
int32_t gMenuTop = 90;
int32_t gMenuHeaderHeight = 74;
int32_t gMenuMargin = 20;
// The two item widths and the pit menu width start at the values MenuSetLayoutForLanguage gives
// for its default case; the bar is always 32 narrower than the item.
float gMenuItemWidth = 270.0f;
float gMenuBarWidth = 238.0f;
int32_t gMenuRight = 780;
int32_t gMenuBottom = 530;
float gPitMenuWidth = 150.0f;

// Changes made to gMenuPages do not show here, which is what FrontEndDefaultOptions relies on.
const MenuPage *MenuPagesInitial() { return kPages; }

void MenuPagesReset()
{
    // Drops every change made to the live pages, including restored options and the maxima set
    // from the season's lists; both have to be applied again afterwards. The cast to void marks
    // the raw byte copy as intended.
    std::memcpy(static_cast<void *>(gMenuPages), kPages, sizeof gMenuPages);
    gCurrentMenuPage = nullptr;
    gMenuPageId = gLastMenuPageId = -1;
}

int32_t MenuPageId(const MenuPage *page)
{
    // Matches by address, not content, so null or a page of the constant table gives -1.
    for (uint32_t i = 0; i < MENU_PAGE_COUNT; i++)
        if (page == &gMenuPages[i]) return int32_t(i);
    return -1;
}

// The caption number decides whether a value is shown as a number and how it is converted. A
// return of 0 means the value is a text choice, and number is then left unset; percent is written
// in either case.
uint32_t MenuItemNumber(const MenuItem *item, int32_t *number, uint32_t *percent)
{
    *percent = 0;
    switch (item->caption) {
    // Shown as stored, so a value of 12 reads 12.
    case 50: *number = item->value; return 1;
    case 88:
    case 89:
    case 115:
    case 796:
    // Stored from 0 but shown from 1: value 3 reads 4.
    case 813: *number = item->value + 1; return 1;
    // Centres the range: page 20's item runs from 0 to 10 and shows -5 to 5, with its starting 5
    // reading 0.
    case 818: *number = item->value - 5; return 1;
    // Twenty steps of five make 100%, the same scale on which FrontEndApplySoundOptions turns 20
    // into full volume.
    case 134:
    case 135:
    case 136:
    case 819:
    case 820:
        *number = item->value * 5;
        *percent = 1;
        return 1;
    // A new numeric option needs its caption listed above; otherwise its value is looked up as a
    // text number.
    default: return 0;
    }
}

void MenuItemValueText(const MenuItem *item, char *out, size_t size)
{
    int32_t number = 0;
    uint32_t percent = 0;
    if (MenuItemNumber(item, &number, &percent)) {
        // Value 20 under caption 134 gives "100%". Output that does not fit is cut to size.
        std::snprintf(out, size, percent ? "%d%%" : "%d", number);
        return;
    }
    // The texts of a choice must have consecutive numbers: first text 841 with value 1 reads text
    // 842. The text is passed as an argument, not as the format, so a percent sign in it prints as
    // it is.
    std::snprintf(out, size, "%s", LanguageText(item->text + uint32_t(item->value)));
}

void MenuSetLayoutForLanguage(uint32_t language)
{
    // Widths are set outright and not scaled from the previous ones, so languages can be switched
    // in any order. Language 4 gives items of 315, a bar of 283 and a pit menu of 180.
    switch (language) {
    case 2: gMenuItemWidth = 280.0f; break;
    case 3:
    case 4: gMenuItemWidth = 315.0f; break;
    case 5: gMenuItemWidth = 325.0f; break;
    default: gMenuItemWidth = 270.0f; break;
    }
    gMenuBarWidth = gMenuItemWidth - 32.0f;
    // Grouped differently from the item widths: language 3 shares the 315 of language 4 but keeps
    // the narrower pit menu.
    gPitMenuWidth = language == 4 || language == 5 ? 180.0f : 150.0f;
}
