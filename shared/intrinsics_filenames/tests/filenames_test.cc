// The intrinsics file list: the dialog driven by the answer script, the registry value byte for byte,
// and the bounds that keep every saved list readable.
#include "intrinsics/filenames.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "com/registry.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/testing/screenshot.h"

namespace {

using Names = std::vector<std::string>;
constexpr char kCaption[] = "Camera Intrinsics Filenames";

// The zero-filled buffer makes the result an empty string when nothing is written to it. Its 512
// bytes leave room for the longest name, 259 bytes, so the text of an entry arrives uncut.
std::string dlgText(HWND dlg, int id) {
    char buffer[512] = {};
    GetDlgItemText(dlg, id, buffer, sizeof buffer);
    return buffer;
}

// Each case gets a registry of its own: ctest runs the cases of one executable in parallel.
class IntrinsicsList : public ::testing::Test {
  protected:
    // mkdtemp writes the unique suffix into its argument, hence the local char array instead of a
    // literal. The registry root is moved to the new directory before the body of a case runs, so
    // what the case stores stays below m_root.
    void SetUp() override {
        char pattern[] = "/tmp/quensa-intrinsics-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        com::setRegistryRoot(m_root);
        ASSERT_TRUE(ui::initialize());
        ui::setAnswerScript(&script);
    }
    // The script is detached first because it is a member of the fixture and dies with it, while
    // the ui layer was given its address. The registry root is reset before its directory is
    // removed.
    void TearDown() override {
        ui::setAnswerScript(nullptr);
        com::setRegistryRoot("");
        std::filesystem::remove_all(m_root);
    }
    // Reads the raw bytes without going through LoadIntrinsicsFilenames, so a test sees the exact
    // terminators. nullopt means the value could not be read, which differs from a stored empty
    // list, a string of one zero byte.
    static std::optional<std::string> stored() {
        DWORD type = REG_NONE;
        std::string data;
        if (com::regGetValue(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, kIntrinsicsRegistryValue, &type,
                             data) != ERROR_SUCCESS)
            return std::nullopt;
        EXPECT_EQ(type, REG_MULTI_SZ);
        return data;
    }
    // Writes the bytes directly, so a test can plant values that SaveIntrinsicsFilenames would
    // refuse. A failing ASSERT here leaves this function but not the test that called it.
    static void store(const std::string& bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTrackerRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                 &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueEx(key, kIntrinsicsRegistryValue, 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ui::AnswerScript script;
    std::string m_root;
};

// One call of EditIntrinsicsFilenames with the state before and after it. The list and the
// registry are given separately because they can differ: Cancel changes the list but not the
// stored value.
struct EditCase {
    const char* what;
    std::optional<std::string> storedBefore;  // registry bytes before the call
    Names listBefore;
    int cameras;
    // Acts in the dialog (null: no dialog expected); shown gets the labels and entries it saw.
    std::function<void(HWND)> act;
    bool result;
    Names listAfter;
    std::optional<std::string> storedAfter;
};

TEST_F(IntrinsicsList, EditLoadsPadsShowsAndSavesAsTheTableSays) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of a literal with zero bytes inside; built from a plain
    // char pointer, the expected string would end at the first of them.
    const EditCase cases[] = {
        {"two cameras, nothing stored: one entry browsed, one typed, OK",
         std::nullopt,
         {},
         2,
         [](HWND dlg) {
             // Labels count cameras from 1 while control ids count from 0, so id 20 reads "Camera
             // 1".
             EXPECT_EQ(dlgText(dlg, 20), "Camera 1");
             EXPECT_EQ(dlgText(dlg, 21), "Camera 2");
             EXPECT_EQ(dlgText(dlg, 40), "");
             EXPECT_EQ(dlgText(dlg, 41), "");
             // Id 22 would be the label of a third camera; its absence shows that the number of
             // rows follows the camera count.
             EXPECT_EQ(GetDlgItem(dlg, 22), nullptr);
             ui::click(dlg, 60);  // the browse button, answered by the script's file dialog
             EXPECT_EQ(dlgText(dlg, 40), "/data/cam0.txt");
             ui::typeText(dlg, 41, "/data/cam1.txt");
             ui::click(dlg, IDOK);
         },
         true,
         {"/data/cam0.txt", "/data/cam1.txt"},
         "/data/cam0.txt\0/data/cam1.txt\0\0"s},
        {"an empty middle name ends the stored list; the rest is padded",
         "a.txt\0\0c.txt\0\0"s,
         {},
         3,
         [](HWND dlg) {
             // Reading stops at the empty name after a.txt, so c.txt never reaches the dialog and
             // two empty names pad the list to three. Saving then writes a.txt with its
             // terminator, one zero byte for each empty name and the final one: four zero bytes in
             // a row.
             EXPECT_EQ(dlgText(dlg, 40), "a.txt");
             EXPECT_EQ(dlgText(dlg, 41), "");
             EXPECT_EQ(dlgText(dlg, 42), "");
             ui::click(dlg, IDOK);
         },
         true,
         {"a.txt", "", ""},
         "a.txt\0\0\0\0"s},
        {"four stored names for two cameras: the first two are shown and saved",
         "a\0b\0c\0d\0\0"s,
         {},
         2,
         [](HWND dlg) {
             // The list is cut before the dialog opens, so OK overwrites the stored value and the
             // names c and d are gone from the registry too.
             EXPECT_EQ(dlgText(dlg, 40), "a");
             EXPECT_EQ(dlgText(dlg, 41), "b");
             ui::click(dlg, IDOK);
         },
         true,
         {"a", "b"},
         "a\0b\0\0"s},
        {"Cancel keeps the loaded and padded list and leaves the registry alone",
         "a\0\0"s,
         {},
         3,
         [](HWND dlg) {
             // The typed text must vanish with Cancel, while the loaded name and the two padding
             // names remain in the caller's list.
             ui::typeText(dlg, 41, "typed but cancelled");
             ui::click(dlg, IDCANCEL);
         },
         false,
         {"a", "", ""},
         "a\0\0"s},
        {"a list of the caller is not replaced by the stored one",
         "stored\0\0"s,
         {"mine"},
         1,
         [](HWND dlg) {
             // Loading happens for an empty list only, so a caller's own names win and OK replaces
             // the stored ones.
             EXPECT_EQ(dlgText(dlg, 40), "mine");
             ui::click(dlg, IDOK);
         },
         true,
         {"mine"},
         "mine\0\0"s},
        {"21 cameras: false at once, no dialog, list untouched",
         "a\0\0"s,
         {},
         21,
         nullptr,
         false,
         {},
         "a\0\0"s},
        {"0 cameras: only OK and Cancel; OK saves one zero byte",
         "a\0\0"s,
         {},
         0,
         [](HWND dlg) {
             // The loaded name is cut away again for zero cameras, which leaves no rows and an
             // empty list to save.
             EXPECT_EQ(GetDlgItem(dlg, 20), nullptr);
             EXPECT_EQ(GetDlgItem(dlg, 40), nullptr);
             EXPECT_NE(GetDlgItem(dlg, IDCANCEL), nullptr);
             ui::click(dlg, IDOK);
         },
         true,
         {},
         "\0"s},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The index of the case names a registry root of its own, so a value saved by one case
        // cannot appear in the next, which may expect none.
        com::setRegistryRoot(m_root + "/" + std::to_string(&c - cases));
        if (c.storedBefore) store(*c.storedBefore);
        ui::AnswerScript local;
        // A fresh script per case makes the dialog count below belong to this case alone. The
        // fixture's script is put back at the end of the pass, before this local one is destroyed.
        ui::setAnswerScript(&local);
        local.answerFileDialog("Camera Intrinsics File", std::string("/data/cam0.txt"));
        // A case without act scripts no answer, and the count of dialogs checked below must then
        // be 0.
        if (c.act) local.answerDialog(kCaption, c.act);
        Names list = c.listBefore;
        EXPECT_EQ(EditIntrinsicsFilenames(nullptr, c.cameras, list), c.result);
        EXPECT_EQ(list, c.listAfter);
        EXPECT_EQ(stored(), c.storedAfter);
        EXPECT_EQ(local.dialogs().size(), c.act ? 1u : 0u);
        ui::setAnswerScript(&script);
    }
}

TEST_F(IntrinsicsList, BrowseCancelledOrEntryLeftAloneChangesNothing) {
    // A nullopt answer stands for a cancelled file dialog, which must leave the entry's text as it
    // was.
    script.answerFileDialog("Camera Intrinsics File", std::nullopt);
    script.answerDialog(kCaption, [](HWND dlg) {
        ui::click(dlg, 60);
        EXPECT_EQ(dlgText(dlg, 40), "keep.txt");
        ui::click(dlg, IDOK);
    });
    Names list{"keep.txt"};
    EXPECT_TRUE(EditIntrinsicsFilenames(nullptr, 1, list));
    EXPECT_EQ(list, Names{"keep.txt"});
    ASSERT_EQ(script.fileDialogs().size(), 1u);
    EXPECT_EQ(script.fileDialogs()[0].initialName, "keep.txt");  // the entry's text starts the dialog
}

TEST_F(IntrinsicsList, SavedListsAlwaysReadBackAndTooLongOnesAreRefused) {
    using namespace std::string_literals;
    const std::string longest(kIntrinsicsNameMaxBytes, 'n');
    Names read{"untouched"};
    // Nothing stored: the list stays as it was.
    LoadIntrinsicsFilenames(read);
    EXPECT_EQ(read, Names{"untouched"});

    // Names of the longest length filling exactly 2000 bytes read back whole.
    Names full(7, longest);
    // Seven names of 259 bytes take 7 * 260 = 1820 bytes with their terminators. The last name
    // gets 2000 - 1820 - 2 = 178 bytes, the 2 being its own terminator and the final zero byte.
    full.push_back(std::string(kIntrinsicsListMaxBytes - 7 * (kIntrinsicsNameMaxBytes + 1) - 2, 'e'));
    ASSERT_TRUE(SaveIntrinsicsFilenames(full));
    EXPECT_EQ(stored()->size(), kIntrinsicsListMaxBytes);
    LoadIntrinsicsFilenames(read);
    EXPECT_EQ(read, full);
    full.back().push_back('e');  // one byte over

    // Refused on save (the stored value stays): a name too long, or a list over the limit.
    ASSERT_TRUE(SaveIntrinsicsFilenames({"kept"}));
    EXPECT_FALSE(SaveIntrinsicsFilenames({longest + "x"}));
    EXPECT_FALSE(SaveIntrinsicsFilenames(full));
    // A zero byte inside a name would split it: this one would read back as the two names a and b.
    EXPECT_FALSE(SaveIntrinsicsFilenames({"a\0b"s}));
    EXPECT_EQ(stored(), "kept\0\0"s);

    // Refused on load: a stored name too long, or a value over the limit.
    read = {"mine"};
    // The name is 260 bytes, one over the limit, although the whole value is far below 2000 bytes.
    store(longest + "x\0\0"s);
    LoadIntrinsicsFilenames(read);
    EXPECT_EQ(read, Names{"mine"});
    // With its first name empty, this value would count as an empty list by content; its 2001
    // bytes are the sole reason to refuse it.
    store(std::string(kIntrinsicsListMaxBytes + 1, '\0'));
    LoadIntrinsicsFilenames(read);
    EXPECT_EQ(read, Names{"mine"});

    // An empty list is stored as a single zero byte and reads back empty.
    ASSERT_TRUE(SaveIntrinsicsFilenames({}));
    EXPECT_EQ(stored(), "\0"s);
    // Unlike a missing value, a stored empty list does replace the caller's names.
    LoadIntrinsicsFilenames(read);
    EXPECT_EQ(read, Names{});
}

// The entry gets 299 bytes and gives back 259. Save would refuse the uncut name, so the final load
// also proves that the cut one reached the registry.
TEST_F(IntrinsicsList, TheDialogCutsEntriesToTheNameLimit) {
    const std::string tooLong(kIntrinsicsNameMaxBytes + 40, 'p');
    script.answerDialog(kCaption, [](HWND dlg) { ui::click(dlg, IDOK); });
    Names list{tooLong};
    EXPECT_TRUE(EditIntrinsicsFilenames(nullptr, 1, list));
    EXPECT_EQ(list, Names{tooLong.substr(0, kIntrinsicsNameMaxBytes)});
    Names read;
    LoadIntrinsicsFilenames(read);
    EXPECT_EQ(read, list);
}

TEST_F(IntrinsicsList, TheDialogOnScreenHasOneRowPerCamera) {
    QUENSA_REQUIRE_DISPLAY();
    ui::setAnswerScript(nullptr);  // shown for real; a posted closure looks at it and presses OK
    ui::testing::Image shot;
    bool took = false;
    std::vector<RECT> rows;
    // Posted before the modal call, since that call returns only once the dialog closes. The
    // captured locals outlive the closure's run because the closure itself ends the dialog with
    // OK.
    ui::postToUiThread([&] {
        HWND dlg = FindWindow(nullptr, kCaption);
        Fl_Window* win = ui::testing::fltkWindowOf(dlg);
        took = win && ui::testing::settle(win) && ui::testing::grabWindow(win, shot);
        // The client area's origin on screen is subtracted from each entry's rectangle, which
        // makes the positions independent of where the dialog opened.
        POINT origin{0, 0};
        ClientToScreen(dlg, &origin);
        for (int id : {40, 41, 42}) {
            RECT r{};
            GetWindowRect(GetDlgItem(dlg, id), &r);
            rows.push_back({r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y});
        }
        ui::click(dlg, IDOK);
    });
    Names list{"/data/left.txt", "/data/centre.txt", "/data/right.txt"};
    EXPECT_TRUE(EditIntrinsicsFilenames(nullptr, 3, list));
    ASSERT_TRUE(took);
    ui::testing::savePng(shot, ui::testing::shotPath("intrinsics-dialog.png"));
    // 200 x (20 n + 35) dialog units; entries 20 units apart, white.
    const ui::DialogUnits du = ui::dialogUnits(8);
    EXPECT_NEAR(shot.width, du.toPixelsX(200), 2);
    // Three cameras give 20 * 3 + 35 = 95 units.
    EXPECT_NEAR(shot.height, du.toPixelsY(95), 2);
    for (int i = 0; i < 3; ++i) {
        // Row i starts at 20 * i + 10 units, so the third entry is expected at 50.
        const RECT want = du.toPixels(50, 20 * i + 10, 125, 13);
        EXPECT_NEAR(rows[i].left, want.left, 1) << i;
        EXPECT_NEAR(rows[i].top, want.top, 1) << i;
        EXPECT_EQ(shot.pixel(rows[i].right - 4, (rows[i].top + rows[i].bottom) / 2), 0xFFFFFFu) << i;
    }
}

}  // namespace
