// The command line: splitting one string, and the option rules with their reports, answered by script.
#include "arguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "com/storage.h"
#include "ui/answers.h"

namespace trinoview {
namespace {

using Args = std::vector<std::string>;

// The expected lists all begin with the placeholder, so a null or blank line still gives one entry
// and the real arguments start at index 1.
TEST(TrinoviewCommandLine, SplitsOnBlanksAndQuotes) {
    struct Case {
        const char* line;
        Args expected;
    } cases[] = {
        {nullptr, {"Unknown"}},
        {"", {"Unknown"}},
        {" \t ", {"Unknown"}},
        {"-n3 graph.grf", {"Unknown", "-n3", "graph.grf"}},
        {"a\tb  c", {"Unknown", "a", "b", "c"}},
        {"\"a b\" 'c d'", {"Unknown", "a b", "c d"}},
        {"\"\" x", {"Unknown", "", "x"}},                  // an empty quoted token is an argument
        {"\"ab\"cd", {"Unknown", "ab", "cd"}},             // the closing quote ends the token
        {"'it\"s' \"x'y\"", {"Unknown", "it\"s", "x'y"}},  // only the opening kind closes
        {"ab\"cd ef\"", {"Unknown", "ab\"cd", "ef\""}},    // quotes inside a token are ordinary
        {"\"never closed  ", {"Unknown", "never closed  "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.expected) << (c.line ? c.line : "(null)");
}

// The name in argv[0] gives way to the placeholder, and "a b.grf" stays one argument although it
// holds a blank, since no second splitting takes place.
TEST(TrinoviewCommandLine, ArgumentListStartsWithPlaceholder) {
    const char* argv[] = {"trinoview", "-n", "3", "a b.grf"};
    EXPECT_EQ(argumentList(4, argv), (Args{"Unknown", "-n", "3", "a b.grf"}));
}

TEST(TrinoviewCommandLine, ScansLikePercentD) {
    // Starting from -1, a scan that returns true without storing anything is caught by the first
    // value check.
    int v = -1, w = -1;
    EXPECT_TRUE(scanInt("  3", &v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(scanInt("3abc", &v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(scanInt("-12", &v));
    EXPECT_EQ(v, -12);
    // Eleven digits do not fit an int; the result has to be the largest int and not a wrapped
    // value.
    EXPECT_TRUE(scanInt("99999999999", &v));
    EXPECT_EQ(v, INT_MAX);
    EXPECT_FALSE(scanInt("abc", &v));
    EXPECT_FALSE(scanInt("", &v));
    // A sign without a digit after it is not a number.
    EXPECT_FALSE(scanInt("-", &v));
    EXPECT_TRUE(scanIntPair("8,6", &v, &w));
    // Checks both numbers at once: 8 and 6 give 8 * 10 + 6 = 86.
    EXPECT_EQ(v * 10 + w, 86);
    EXPECT_TRUE(scanIntPair(" 8, 6x", &v, &w));  // blanks before the second number are skipped
    // A blank before the comma fails, because the comma has to follow the first number directly.
    EXPECT_FALSE(scanIntPair("8 ,6", &v, &w));
    EXPECT_FALSE(scanIntPair("8", &v, &w));
}

// Runs the parser with its report boxes answered by the script. A box without a prepared answer
// comes back as Cancel, so a test has to queue an OK for a report it wants to get past.
class TrinoviewOptions : public testing::Test {
  protected:
    void SetUp() override { ui::setAnswerScript(&script); }
    // The script is a member of the fixture, so the global pointer to it must be cleared before
    // the fixture is destroyed.
    void TearDown() override { ui::setAnswerScript(nullptr); }
    // Texts of the boxes shown, in order.
    std::vector<std::string> boxes() const {
        // Also checks what the reports have in common. There is no owner window, since parsing
        // comes before the dialog exists.
        std::vector<std::string> texts;
        for (const auto& b : script.messageBoxes()) {
            EXPECT_EQ(b.caption, "Trinocle Test");
            EXPECT_EQ(b.type, static_cast<UINT>(MB_OKCANCEL));
            EXPECT_EQ(b.owner, nullptr);
            texts.push_back(b.text);
        }
        return texts;
    }
    // parseArguments starts reading at index 1; without the placeholder the first option of a case
    // would be skipped.
    static Args args(Args rest) {
        rest.insert(rest.begin(), "Unknown");
        return rest;
    }
    ui::AnswerScript script;
};

// A known option is named with a blank before its value, so -nabc and -n abc both give "-n abc";
// an unknown one is named as typed, such as -xvalue.
std::string invalid(const std::string& named) { return "argument \"" + named + "\" invalid -- ignored"; }

// Every option rule, with OK answering each report: what is set, and which reports were shown.
TEST_F(TrinoviewOptions, TableOfCases) {
    struct Case {
        Args rest;
        int objects;
        std::u16string graph;
        std::vector<std::string> reports;
    } cases[] = {
        {{"-n3", "g.grf"}, 3, u"g.grf", {}},
        {{"-n", "3", "g.grf"}, 3, u"g.grf", {}},
        {{"-n", "  3", "g.grf"}, 3, u"g.grf", {}},  // one quoted argument with blanks before the number
        {{"-n3abc", "g.grf"}, 3, u"g.grf", {}},
        {{"-nabc", "g.grf"}, 1, u"g.grf", {invalid("-n abc")}},
        {{"-n", "abc", "g.grf"}, 1, u"g.grf", {invalid("-n abc")}},
        {{"-b", "g.grf"}, 1, u"", {}},  // -b swallows the graph name
        {{"-bx", "g.grf"}, 1, u"g.grf", {}},
        {{"g.grf", "-b"}, 1, u"g.grf", {invalid("-b")}},  // no value left
        {{"-x", "skipped.grf", "g.grf"}, 1, u"g.grf", {invalid("-x")}},
        {{"-xvalue", "g.grf"}, 1, u"g.grf", {invalid("-xvalue")}},
        {{"-", "skipped", "g.grf"}, 1, u"g.grf", {invalid("-")}},
        {{"a.grf", "b.grf"}, 1, u"b.grf", {}},
        {{"-n2", "-n", "5"}, 5, u"", {}},  // the last occurrence wins
        {{"-s8"}, 1, u"", {invalid("-s 8")}},
        {{"-m", "x", "-t", "y"}, 1, u"", {invalid("-m x"), invalid("-t y")}},
    };
    for (const Case& c : cases) {
        // Assigning in place keeps the script's address, so the pointer registered in SetUp still
        // holds while the boxes of the previous case are dropped.
        script = ui::AnswerScript();
        // Three answers are enough, as no case expects more than two reports; unused answers are
        // not checked.
        for (int i = 0; i < 3; ++i) script.answerMessageBox("Trinocle Test", "invalid -- ignored", IDOK);
        StartupSettings s;
        EXPECT_TRUE(parseArguments(args(c.rest), s)) << c.rest[0];
        EXPECT_EQ(s.numberOfObjects, c.objects) << c.rest[0];
        EXPECT_EQ(s.graphFile, c.graph) << c.rest[0];
        EXPECT_EQ(boxes(), c.reports) << c.rest[0];
    }
}

// Mixes joined and separate spellings in one line, so an option that took too many or too few
// arguments would upset the ones after it.
TEST_F(TrinoviewOptions, ValuesReachTheirSettings) {
    StartupSettings s;
    ASSERT_TRUE(
        parseArguments(args({"-s", "8,6", "-t7", "-m", "9", "-ca.txt", "-c", "b.txt", "-b1", "g.grf"}), s));
    EXPECT_EQ(s.boardWidth, 8);
    EXPECT_EQ(s.boardHeight, 6);
    EXPECT_EQ(s.threshold, 7);
    EXPECT_EQ(s.minimumSize, 9);
    EXPECT_EQ(s.intrinsicsFilenames, (Args{"a.txt", "b.txt"}));
    EXPECT_TRUE(s.calibrateAtStart);
    EXPECT_FALSE(s.continuousCalibration);
    EXPECT_TRUE(s.multiObjectTrackers);
    EXPECT_FALSE(s.logFile);
    EXPECT_FALSE(s.logCameras);
    // The last list shows that a single -C is enough to make calibration continuous, even beside a
    // plain -c.
    for (const Args& rest : {Args{"-Ca.txt"}, Args{"-C", "a.txt"}, Args{"-ca.txt", "-Cb.txt"}}) {
        StartupSettings c;
        ASSERT_TRUE(parseArguments(args(rest), c));
        EXPECT_TRUE(c.calibrateAtStart && c.continuousCalibration) << rest[0];
    }
    // No answer is queued, so if --csv were reported as a bad option, the box would cancel and
    // parsing would fail.
    for (const Args& rest : {Args{"--csv", "r.csv", "g.grf"}, Args{"--csv=r.csv", "g.grf"}}) {
        StartupSettings c;
        ASSERT_TRUE(parseArguments(args(rest), c));
        EXPECT_EQ(c.csvFile, "r.csv") << rest[0];
        EXPECT_EQ(c.graphFile, u"g.grf");
    }
}

// The limit counts UTF-16 code units. In the second name, 258 letters and one character that takes
// two units make 260; keeping 259 would leave half a pair, so the name ends at 258.
TEST_F(TrinoviewOptions, LongGraphNameIsCutTo259) {
    StartupSettings s;
    ASSERT_TRUE(parseArguments(args({std::string(300, 'g')}), s));
    EXPECT_EQ(s.graphFile, std::u16string(259, u'g'));
    // A character outside the basic plane is never cut in half.
    ASSERT_TRUE(parseArguments(args({std::string(258, 'g') + "\xF0\x9F\x98\x80"}), s));
    EXPECT_EQ(s.graphFile, std::u16string(258, u'g'));
}

// The unknown option -qz would be reported too, but the single box in the list shows that parsing
// stopped before it.
TEST_F(TrinoviewOptions, CancelAbandonsAtTheFirstReport) {
    script.answerMessageBox("Trinocle Test", "invalid", IDCANCEL);
    StartupSettings s;
    EXPECT_FALSE(parseArguments(args({"-nabc", "-qz", "g.grf"}), s));
    EXPECT_EQ(boxes(), (std::vector<std::string>{invalid("-n abc")}));
}

TEST_F(TrinoviewOptions, LaterLogReplacesEarlierOne) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(QUENSA_BINARY_DIR) / "test-scratch" / "trinoview_options";
    fs::create_directories(dir);
    const std::string first = (dir / "first.log").string(), second = (dir / "second.log").string();
    // Eight bytes of old content, so that a size of 0 later proves the file was opened for writing
    // and emptied.
    std::ofstream(first) << "old text";
    StartupSettings s;
    ASSERT_TRUE(parseArguments(args({"-l", first, "-l" + second}), s));
    ASSERT_TRUE(s.logFile);
    std::fputs("into the second", s.logFile.get());
    // Closing the file flushes its buffer; until then the text might not show in the size on disk.
    s.logFile.reset();
    EXPECT_EQ(fs::file_size(first), 0u);  // emptied, and nothing written
    EXPECT_GT(fs::file_size(second), 0u);
    EXPECT_TRUE(s.logCameras && s.logObjects);
}

TEST_F(TrinoviewOptions, UnopenableLogAsksOkOrCancel) {
    const std::string bad = "/nonexistent-folder/x.log";
    {
        StartupSettings s;
        EXPECT_FALSE(parseArguments(args({"-l", bad}), s));  // the unanswered box gives Cancel
    }
    // A fresh script also forgets the box of the first half, so the list checked at the end holds
    // one text.
    script = ui::AnswerScript();
    script.answerMessageBox("Trinocle Test", "can't open logfile", IDOK);
    StartupSettings ok;
    EXPECT_TRUE(parseArguments(args({"-l", bad}), ok));
    EXPECT_FALSE(ok.logFile);
    EXPECT_TRUE(ok.logCameras && ok.logObjects);  // set also when the file failed
    EXPECT_EQ(boxes(), (std::vector<std::string>{"can't open logfile " + bad}));
}

}  // namespace
}  // namespace trinoview
