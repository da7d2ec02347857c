// The registry: values and keys, the hive file, two processes, a writer killed before its rename,
// hives that do not parse, and a hive folder without write permission.
#include "com/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "registry_internal.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Takes an explicit length because the std::string constructor with only a pointer stops at the
// first zero byte. The counts include terminators: "default\0" is 7 letters and a NUL, so 8.
std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

// Stores exactly data.size() bytes, so a terminating NUL is part of the value only when the caller
// put it in data. The status is handed back unchecked, which lets tests expect errors through it
// too.
LONG setValue(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
}

// Reads a value whole through the size-then-data contract.
LONG getValue(HKEY key, const char* name, DWORD* type, std::string& out) {
    // The first call has no buffer and only asks for the size. The second passes that size as the
    // capacity and gets back the number of bytes written, to which out is then cut. type may be
    // null when the caller does not need it.
    DWORD size = 0;
    LONG e = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
    if (e != ERROR_SUCCESS) return e;
    out.assign(size, '\0');
    e = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<BYTE*>(out.data()), &size);
    out.resize(size);
    return e;
}

// Uses EXPECT because ASSERT needs a function that returns void. A failure is therefore recorded
// and the test runs on with whatever handle came back. The caller closes the handle.
HKEY createKey(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                             disposition),
              ERROR_SUCCESS)
        << path;
    return h;
}

// Runs fn in a child process and returns its exit status (fn's result), or -1 if it died.
int inChild(const std::function<int()>& fn) {
    pid_t pid = fork();
    // _exit ends the child without exit handlers, static destructors or a flush of the output
    // buffers it inherited, so the test program's own teardown runs in the parent only. What fn
    // changes in memory, user id or registry root does not reach the parent.
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status carries only 8 bits, so fn has to return small non-negative numbers. None of
    // them can be mistaken for -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks at the entries of dir itself, not below it, and returns full paths in no set order. dir
// has to exist, as this directory_iterator constructor throws otherwise.
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
    return out;
}

using ComRegistry = RegistryTest;

// data holds the raw bytes handed to the API, so a terminator counts as part of the value only if
// it is in there.
struct TypedCase {
    const char* name;
    DWORD type;
    std::string data;
};

// The rows go beyond well-formed data: an empty string in the middle of a list, text without a
// NUL, a list without its closing NULs, a binary value of no bytes and a bare type number. Each
// has to come back byte for byte, so nothing may be repaired or normalised on the way to the file
// and back.
TEST_F(ComRegistry, ValuesKeepTypeAndExactBytesAcrossAReload) {
    const std::vector<TypedCase> cases = {
        {"", REG_SZ, bytes("default\0", 8)},
        {"Text", REG_SZ, bytes("caf\xC3\xA9 \"quoted\" back\\slash\ttab\0", 31)},
        {"Names", REG_MULTI_SZ, bytes("a.txt\0\0c.txt\0\0", 14)},
        {"EmptyList", REG_MULTI_SZ, bytes("\0", 1)},
        {"Count", REG_DWORD, bytes("\x2a\0\0\x80", 4)},
        {"Blob", REG_BINARY, bytes("\0\x01\xff\n", 4)},
        {"NoBytes", REG_BINARY, ""},
        {"Unterminated", REG_SZ, "abc"},
        {"OddMulti", REG_MULTI_SZ, bytes("a\0b", 3)},
        {"Other", 11, "12345678"},
    };
    // The path ends in a separator here but not where the key is reopened; both forms name the
    // same key.
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker\\");
    for (const auto& c : cases) ASSERT_EQ(setValue(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    RegCloseKey(key);

    com::setRegistryRoot(m_root);  // a fresh start: everything comes from the file
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (const auto& c : cases) {
        DWORD type = 0;
        std::string got;
        ASSERT_EQ(getValue(key, c.name, &type, got), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(got, c.data) << c.name;
    }
    RegCloseKey(key);
}

// The key is created through HKEY_CLASSES_ROOT, yet the file shows it under Software\Classes, with
// a line of its own for each parent key. The unnamed value is written as @.
TEST_F(ComRegistry, HiveFileHasTheDocumentedTextForm) {
    HKEY key = createKey(HKEY_CLASSES_ROOT, "CLSID\\{E08D9471-8C14-4547-9B61-0D8A89E7C42B}");
    // The stored NULs do not appear in the text: these 11 bytes become sz:"3d Tracker", and the
    // list x\0y\0\0 below becomes "x","y".
    ASSERT_EQ(setValue(key, "", REG_SZ, bytes("3d Tracker\0", 11)), ERROR_SUCCESS);
    // The four bytes are little-endian, so 10 00 00 00 is the number 0x10, written as eight hex
    // digits.
    ASSERT_EQ(setValue(key, "Flags", REG_DWORD, bytes("\x10\0\0\0", 4)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, "List", REG_MULTI_SZ, bytes("x\0y\0\0", 5)), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, "Raw", REG_BINARY, "\x01\xAB"), ERROR_SUCCESS);
    RegCloseKey(key);
    // The END line lets a reader notice a file that was cut short; the test of hives that do not
    // parse takes it off and expects a refusal.
    EXPECT_EQ(readFileBytes(m_root + "/machine.hive"),
              "QUENSA-REGISTRY 1\n"
              "[Software]\n"
              "[Software\\Classes]\n"
              "[Software\\Classes\\CLSID]\n"
              "[Software\\Classes\\CLSID\\{E08D9471-8C14-4547-9B61-0D8A89E7C42B}]\n"
              "@=sz:\"3d Tracker\"\n"
              "\"Flags\"=dword:00000010\n"
              "\"List\"=multi_sz:\"x\",\"y\"\n"
              "\"Raw\"=hex:01,ab\n"
              "END\n");
}

// Follows the size argument of RegQueryValueEx, which is the capacity on the way in and the bytes
// stored or needed on the way out. The value is "hello" with its NUL, so 6 bytes.
TEST_F(ComRegistry, QueryFollowsTheBufferSizeContract) {
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Test");
    ASSERT_EQ(setValue(key, "v", REG_SZ, bytes("hello\0", 6)), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_SZ);
    // Filled with x so that the string comparison below also proves that the NUL was copied:
    // without it buf would read "helloxx".
    char buf[8] = "xxxxxxx";
    // One byte too few: the call fails and raises size from 5 to the 6 it needs.
    size = 5;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    size = 6;
    // Asks for V though the value was stored as v, so value names ignore case as well.
    EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size leaves its capacity unknown, so the call is refused.
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
    // Three bytes cannot make a REG_DWORD, and the refusal comes when the value is set, not when
    // it is read.
    EXPECT_EQ(setValue(key, "d", REG_DWORD, "abc"), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// Creates one key twice, with different case and with a trailing separator only the first time.
// The disposition tells a new key from an existing one, and a value written through a has to be
// readable through b, which shows that both handles name the same key.
TEST_F(ComRegistry, KeyNamesIgnoreCaseAndCheckTheirSeparators) {
    DWORD disp = 0;
    HKEY a = createKey(HKEY_LOCAL_MACHINE, "Software\\Norvale\\Quensa\\3d Tracker\\", &disp);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    HKEY b = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\norvale\\QUENSA\\3D TRACKER", &disp);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(setValue(a, "Name", REG_SZ, bytes("x\0", 2)), ERROR_SUCCESS);
    std::string got;
    EXPECT_EQ(getValue(b, "NAME", nullptr, got), ERROR_SUCCESS);
    // Enumeration gives the name as first created.
    HKEY q = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\NORVALE\\quensa", 0, KEY_READ, &q), ERROR_SUCCESS);
    char name[64];
    DWORD cch = sizeof(name);
    ASSERT_EQ(RegEnumKeyEx(q, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "3d Tracker");
    // A leading separator, an empty name between two separators and a control character are each
    // refused, and the output handle stays null. A trailing separator is allowed, as the first
    // create above shows.
    for (const char* bad : {"\\Leading", "Double\\\\Separator", "Ctl\x01Char"}) {
        HKEY h = nullptr;
        EXPECT_EQ(
            RegCreateKeyEx(HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_INVALID_PARAMETER)
            << bad;
        EXPECT_EQ(h, nullptr);
    }
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Absent", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    for (HKEY k : {a, b, q}) RegCloseKey(k);
}

TEST_F(ComRegistry, EnumeratesSortedKeysAndValuesInCreationOrder) {
    HKEY key = createKey(HKEY_CURRENT_USER, "E");
    for (const char* sub : {"beta", "Alpha", "gamma"}) RegCloseKey(createKey(key, sub));
    // Each value holds its own name as data, so the second loop can check that RegEnumValue pairs
    // names with the right bytes.
    for (const char* v : {"z", "a", "m"}) ASSERT_EQ(setValue(key, v, REG_BINARY, v), ERROR_SUCCESS);
    std::vector<std::string> keys, values;
    char name[16];
    for (DWORD i = 0;; ++i) {
        // cch goes in as the buffer size and comes out as the length without the NUL, so it has to
        // be set again before each call. Left at 4 after "beta", it would be too small for "gamma"
        // and its NUL.
        DWORD cch = sizeof(name);
        LONG e = RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        keys.emplace_back(name, cch);
    }
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof(name), type = 0, cb = 4;
        BYTE data[4];
        LONG e = RegEnumValue(key, i, name, &cch, nullptr, &type, data, &cb);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), cb), std::string(name, cch));
        values.emplace_back(name, cch);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));
    DWORD cch = 3;  // "Alpha" needs 6 with its NUL
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // On ERROR_MORE_DATA the count includes the NUL, while a successful call gives the length
    // without it.
    EXPECT_EQ(cch, 6u);
    RegCloseKey(key);
}

// The order of steps matters: Sub cannot be deleted while Leaf is below it, and key stays open on
// Leaf throughout so that its use after the deletion can be checked.
TEST_F(ComRegistry, DeletesValuesKeysAndTrees) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "D\\Sub\\Leaf");
    ASSERT_EQ(setValue(key, "v", REG_BINARY, "1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "D\\Sub"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "D\\Sub\\Leaf"), ERROR_SUCCESS);
    // A handle to a deleted key stays valid but names nothing.
    EXPECT_EQ(setValue(key, "v", REG_BINARY, "1"), ERROR_KEY_DELETED);
    // Builds a deeper branch again so that RegDeleteTree has nested keys to remove; the call then
    // names the top key in the other case.
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "D\\Sub\\Again\\Deeper"));
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "d"), ERROR_SUCCESS);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "D", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "D"), ERROR_FILE_NOT_FOUND);
    // A handle whose key is gone still has to be closed, and can be closed only once.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Writes through one root and reads through the other, with the case changed. The current user's
// Software\Classes is a separate place, so the same path finds nothing there.
TEST_F(ComRegistry, ClassesRootIsMachineSoftwareClasses) {
    ASSERT_EQ(com::regSetString(HKEY_CLASSES_ROOT, "CLSID\\{X}", "", "name"), ERROR_SUCCESS);
    std::string s;
    EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\clsid\\{x}", "", s));
    EXPECT_EQ(s, "name");
    EXPECT_FALSE(com::regGetString(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{X}", "", s));
}

// Rights are fixed when a handle is opened: KEY_READ bars setting a value and creating a subkey,
// even though this process has just written to the same hive.
TEST_F(ComRegistry, HandleRightsLimitWhatItCanDo) {
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "R"));
    HKEY ro = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "R", 0, KEY_READ, &ro), ERROR_SUCCESS);
    EXPECT_EQ(setValue(ro, "v", REG_BINARY, "1"), ERROR_ACCESS_DENIED);
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyEx(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(ro);
}

TEST_F(ComRegistry, TwoProcessesMergeTheirWrites) {
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "Shared"));
    // The pipe is a starting gate: each child blocks until it has read one byte, and the parent
    // writes the two bytes only after both forks.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto writer = [&](char tag) {
        pid_t pid = fork();
        if (pid == 0) {
            char c;
            // The exit codes tell the failed steps apart: 2 no start byte, 3 key not opened, 4 a
            // value not written.
            if (read(go[0], &c, 1) != 1) _exit(2);
            // Drops the registry state copied by the fork, so the child works from the file as a
            // separate program would.
            com::setRegistryRoot(m_root);
            HKEY k = nullptr;
            if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) _exit(3);
            for (int i = 0; i < 25; ++i) {
                std::string name = std::string(1, tag) + std::to_string(i);
                if (setValue(k, name.c_str(), REG_BINARY, name) != ERROR_SUCCESS) _exit(4);
            }
            _exit(0);
        }
        return pid;
    };
    pid_t a = writer('a'), b = writer('b');
    ASSERT_EQ(write(go[1], "gg", 2), 2);  // both start together
    for (pid_t p : {a, b}) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(go[0]);
    close(go[1]);
    // This process sees both children's values without reopening anything.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
    // 25 values from each child make 50. A writer that saved the hive from an outdated copy would
    // drop some of the other's values, and their names would be missing here.
    for (char tag : {'a', 'b'})
        for (int i = 0; i < 25; ++i) {
            std::string name = std::string(1, tag) + std::to_string(i), got;
            EXPECT_EQ(getValue(k, name.c_str(), nullptr, got), ERROR_SUCCESS) << name;
            EXPECT_EQ(got, name);
        }
    RegCloseKey(k);
}

// Each thread writes names of its own, such as 3-7, and reads each one back at once through the
// shared handle. The threads only count failures; the main thread judges the count after the
// joins, when it is final.
TEST_F(ComRegistry, ThreadsShareHandlesAndHives) {
    HKEY shared = createKey(HKEY_CURRENT_USER, "Threads");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                if (setValue(shared, name.c_str(), REG_BINARY, name) != ERROR_SUCCESS) ++failures;
                std::string got;
                if (getValue(shared, name.c_str(), nullptr, got) != ERROR_SUCCESS || got != name) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    DWORD count = 0;
    char name[16];
    // count is both the index and the result. cch is reset in the loop step because each call
    // overwrites it. 4 threads with 10 values each give 40.
    for (DWORD cch = sizeof(name);
         RegEnumValue(shared, count, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         cch = sizeof(name))
        ++count;
    EXPECT_EQ(count, 40u);
    RegCloseKey(shared);
}

// The hook takes no arguments, so the write end of the pipe reaches it through this global, which
// only the child sets.
int g_pausePipe = -1;
// Does not return, so the write that called it cannot go on to its rename. The byte tells the
// parent that this point has been reached. pause sits in a loop because it returns after a handled
// signal.
void signalAndHang() {
    char c = 'w';
    if (write(g_pausePipe, &c, 1) != 1) _exit(5);
    for (;;) pause();
}

// A new hive is written to a temporary file and then renamed over the old one, so a writer that
// dies before the rename leaves the old file whole. The child is held at exactly that point and
// killed there.
TEST_F(ComRegistry, WriterKilledBeforeItsRenameLeavesTheOldHive) {
    ASSERT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "old"), ERROR_SUCCESS);
    const std::string before = readFileBytes(m_root + "/machine.hive");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        g_pausePipe = fds[1];
        // Set after the fork and so in the child only; the parent's own write further down is not
        // held up.
        com::detail::setBeforeRenameHook(signalAndHang);
        com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "new");
        // Reached only if the write came back without being held in the hook.
        _exit(6);
    }
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);  // the child has written and synced its temporary file
    // SIGKILL cannot be caught, so no cleanup code runs in the child. waitpid then makes sure that
    // the process is gone before the folder is checked.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);

    EXPECT_EQ(readFileBytes(m_root + "/machine.hive"), before);
    EXPECT_EQ(filesStartingWith(m_root, "machine.hive.tmp.").size(), 1u);
    // Makes the next read come from the file and not from what this process still has in memory.
    com::setRegistryRoot(m_root);
    std::string s;
    EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, "K", "v", s));
    EXPECT_EQ(s, "old");
    // The dead writer's lock is gone with it, and the next writer clears its leftovers.
    ASSERT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "next"), ERROR_SUCCESS);
    EXPECT_TRUE(filesStartingWith(m_root, "machine.hive.tmp.").empty());
    EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, "K", "v", s));
    EXPECT_EQ(s, "next");
}

struct BadHive {
    const char* what;
    std::string text;
    const char* message;  // part of the report on standard error
};

// Each file has to be refused as a whole. The one without END still holds a complete value v, and
// yet reading v must fail.
TEST_F(ComRegistry, HiveThatDoesNotParseIsSetAsideAndNeverOverwritten) {
    const std::string good = "QUENSA-REGISTRY 1\n[A]\n\"v\"=sz:\"x\"\nEND\n";
    const std::vector<BadHive> cases = {
        {"garbage",
         "\x7f"
         "ELF\x02\x01\x01 binary\n\x01\n",
         "line 1: not a hive"},
        {"empty", "", "empty file"},
        {"truncated before END", good.substr(0, good.size() - 4), "no END line"},
        {"truncated mid-line", good.substr(0, 27), "no line end"},
        {"unknown type", "QUENSA-REGISTRY 1\n[A]\n\"v\"=qword:1\nEND\n", "line 3: unknown value type"},
        {"value twice", "QUENSA-REGISTRY 1\n[A]\n\"v\"=hex:\n\"V\"=hex:01\nEND\n", "line 4"},
        {"value before key", "QUENSA-REGISTRY 1\n\"v\"=hex:\nEND\n", "line 2"},
        {"bad escape", "QUENSA-REGISTRY 1\n[A]\n\"v\"=sz:\"\\q\"\nEND\n", "line 3: unknown escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets an empty folder, or the file set aside in the row before would be counted
        // as well.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        writeFileBytes(m_root + "/machine.hive", c.text);
        com::setRegistryRoot(m_root);
        // Capturing can start after setRegistryRoot because the hive is read at the first access,
        // the regGetString below, and the report is written then.
        testing::internal::CaptureStderr();
        std::string s;
        EXPECT_FALSE(com::regGetString(HKEY_LOCAL_MACHINE, "A", "v", s));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("machine.hive"), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        auto aside = filesStartingWith(m_root, "machine.hive.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFileBytes(aside[0]), c.text);
        // Work goes on in a fresh hive; the bad one stays as it was.
        ASSERT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "A", "v", "fresh"), ERROR_SUCCESS);
        EXPECT_TRUE(com::regGetString(HKEY_LOCAL_MACHINE, "A", "v", s));
        EXPECT_EQ(readFileBytes(aside[0]), c.text);
    }
}

TEST(ComRegistryPermissions, ReadOnlyHiveFolderMakesWritesFailWithoutChangingAnything) {
    // Root ignores permission bits, so as root the check runs in a child that drops to "nobody".
    char tmpl[] = "/tmp/quensa-com-ro-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    com::setRegistryRoot(root);
    // This write also creates the lock file, whose mode is changed below.
    ASSERT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "kept"), ERROR_SUCCESS);
    const std::string before = readFileBytes(root + "/machine.hive");
    chmod((root + "/machine.hive").c_str(), 0444);
    chmod((root + "/machine.hive.lock").c_str(), 0444);
    // Without write permission on the folder no file can be created, renamed or removed in it.
    // 0555 still lets another user enter and read. This comes last, after the files are in place.
    chmod(root.c_str(), 0555);

    const int status = inChild([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // do so. Result 10 becomes a skip below and not a failure.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        if (geteuid() == 0) return 10;
        com::setRegistryRoot(root);
        std::string s;
        if (!com::regGetString(HKEY_LOCAL_MACHINE, "K", "v", s) || s != "kept") return 11;
        if (com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "changed") != ERROR_ACCESS_DENIED) return 12;
        if (com::regSetString(HKEY_LOCAL_MACHINE, "New", "v", "x") != ERROR_ACCESS_DENIED) return 13;
        // A refused write must not linger in this process's memory either, so the value is read
        // once more.
        if (!com::regGetString(HKEY_LOCAL_MACHINE, "K", "v", s) || s != "kept") return 14;
        return 0;
    });
    // The hive is read before the folder is removed, and the cleanup comes before the skip and the
    // checks because GTEST_SKIP returns from the test at once.
    const std::string after = readFileBytes(root + "/machine.hive");
    // Deleting entries needs write permission on the folder, so that is restored first.
    chmod(root.c_str(), 0755);
    fs::remove_all(root);
    com::setRegistryRoot("");
    if (status == 10) GTEST_SKIP() << "running as root without the right to drop to an unprivileged user";
    EXPECT_EQ(status, 0)
        << "10 no privilege drop, 11 read failed, 12/13 write did not fail as denied, 14 changed";
    EXPECT_EQ(after, before);
}

// A hive that does not parse is otherwise set aside under another name, which this folder does not
// permit. The file then has to stay where it is, and the registry must not start a fresh hive in
// its place.
TEST(ComRegistryPermissions, UnreadableHiveInAReadOnlyFolderStaysInPlaceAndRefusesWrites) {
    char tmpl[] = "/tmp/quensa-com-ro-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string bad = "QUENSA-REGISTRY 1\n[A]\n\"v\"=bogus\nEND\n";
    writeFileBytes(root + "/machine.hive", bad);
    chmod((root + "/machine.hive").c_str(), 0444);
    chmod(root.c_str(), 0555);
    const int status = inChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        if (geteuid() == 0) return 10;
        com::setRegistryRoot(root);
        std::string s;
        if (com::regGetString(HKEY_LOCAL_MACHINE, "A", "v", s)) return 11;
        // Any error code will do here; what counts is that the write does not succeed.
        if (com::regSetString(HKEY_LOCAL_MACHINE, "A", "v", "x") == ERROR_SUCCESS) return 12;
        return 0;
    });
    const std::string after = readFileBytes(root + "/machine.hive");
    const auto aside = filesStartingWith(root, "machine.hive.corrupt-");
    chmod(root.c_str(), 0755);
    fs::remove_all(root);
    com::setRegistryRoot("");
    if (status == 10) GTEST_SKIP() << "running as root without the right to drop to an unprivileged user";
    EXPECT_EQ(status, 0) << "11 read a value from a bad hive, 12 wrote over it";
    EXPECT_EQ(after, bad);
    EXPECT_TRUE(aside.empty());
}

}  // namespace

namespace {

// A folder that another user owns or may write into could hold a hive naming modules to load: every
// access is refused, the message says why, and nothing is written there.
TEST(ComRegistryPermissions, FolderThatOthersControlIsRefusedWithTheReason) {
    // reason is looked for in the message, so each row shows that the folder was refused for its
    // own cause and not for another.
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // (uid_t)-1: leave as created
        const char* reason;
    };
    const Case cases[] = {
        {"writable by others", 0777, uid_t(-1), "other users may write into it"},
        {"writable by group", 0775, uid_t(-1), "other users may write into it"},
        {"owned by another user", 0755, 65534, "belongs to user id 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/quensa-com-unsafe-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string root = tmpl;
        const std::string planted = "QUENSA-REGISTRY 1\n[K]\n\"v\"=\"planted\"\nEND\n";
        writeFileBytes(root + "/machine.hive", planted);
        // mkdtemp creates the folder with mode 0700, so each row needs its mode set; chmod is not
        // subject to the umask.
        ASSERT_EQ(chmod(root.c_str(), c.mode), 0);
        // Rows with owner -1 stop at the first condition and never reach chown. The gid_t(-1)
        // leaves the group unchanged.
        if (c.owner != uid_t(-1) && (geteuid() != 0 || chown(root.c_str(), c.owner, gid_t(-1)) != 0)) {
            fs::remove_all(root);
            continue;  // only root can hand a folder to another user
        }
        com::setRegistryRoot(root);
        testing::internal::CaptureStderr();
        std::string s;
        // False alone could also mean that the value is absent, so the message has to name the
        // folder and the reason as well.
        EXPECT_FALSE(com::regGetString(HKEY_LOCAL_MACHINE, "K", "v", s));
        EXPECT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "x"), ERROR_ACCESS_DENIED);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(root), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(readFileBytes(root + "/machine.hive"), planted);
        // Not even a lock file may appear, so the folder has to be judged before the lock is
        // created.
        EXPECT_FALSE(fs::exists(root + "/machine.hive.lock"));
        com::setRegistryRoot("");
        fs::remove_all(root);
    }
}

// In a safe folder, a hive file that another user owns or may write is refused the same way: it could
// point a class at any module, which the programs would then load.
TEST(ComRegistryPermissions, HiveFileThatOthersControlIsRefusedWithTheReason) {
    // mode and owner apply to the hive file here, not to its folder.
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // (uid_t)-1: leave as created
        const char* reason;
    };
    const Case cases[] = {
        {"writable by others", 0666, uid_t(-1), "other users may change it"},
        {"writable by group", 0664, uid_t(-1), "other users may change it"},
        {"owned by another user", 0644, 65534, "belongs to user id 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/quensa-com-unsafe-hive-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string root = tmpl;
        // 0755 from the same owner passes the folder check, so the refusal below can come only
        // from the file.
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        const std::string hive = root + "/machine.hive";
        const std::string planted = "QUENSA-REGISTRY 1\n[K]\n\"v\"=\"planted\"\nEND\n";
        writeFileBytes(hive, planted);
        // Set once the file exists, because the mode it gets at creation depends on the umask.
        ASSERT_EQ(chmod(hive.c_str(), c.mode), 0);
        if (c.owner != uid_t(-1) && (geteuid() != 0 || chown(hive.c_str(), c.owner, gid_t(-1)) != 0)) {
            fs::remove_all(root);
            continue;  // only root can hand a file to another user
        }
        com::setRegistryRoot(root);
        testing::internal::CaptureStderr();
        std::string s;
        EXPECT_FALSE(com::regGetString(HKEY_LOCAL_MACHINE, "K", "v", s));
        EXPECT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "x"), ERROR_ACCESS_DENIED);
        // The other hive of the folder is the user's own and still serves.
        EXPECT_EQ(com::regSetString(HKEY_CURRENT_USER, "K", "v", "mine"), ERROR_SUCCESS);
        const std::string err = testing::internal::GetCapturedStderr();
        // The message has to quote the full path of the hive, as the folder alone would not say
        // which of its two hives was refused.
        EXPECT_NE(err.find("not using the hive \"" + hive + "\""), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(readFileBytes(hive), planted);
        com::setRegistryRoot("");
        fs::remove_all(root);
    }
}

// A symbolic link planted as the lock or the hive is never followed: the write fails and the file the
// link names keeps its bytes.
TEST(ComRegistryPermissions, PlantedSymlinksAreNotFollowed) {
    // Opening either name for writing in the ordinary way would go through the link and reach the
    // victim, so both are tried in turn.
    for (const char* name : {"machine.hive.lock", "machine.hive"}) {
        SCOPED_TRACE(name);
        char tmpl[] = "/tmp/quensa-com-link-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string root = tmpl;
        // The victim lies next to root and not inside it: remove_all on root takes away only the
        // link, and the victim has to be removed separately.
        const std::string victim = root + "-victim";
        writeFileBytes(victim, "victim's own bytes\n");
        ASSERT_EQ(symlink(victim.c_str(), (root + "/" + name).c_str()), 0);
        com::setRegistryRoot(root);
        testing::internal::CaptureStderr();
        EXPECT_NE(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "x"), ERROR_SUCCESS);
        // Ends the capture and drops the text, since only the outcome is checked here.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFileBytes(victim), "victim's own bytes\n");
        com::setRegistryRoot("");
        fs::remove_all(root);
        fs::remove(victim);
    }
}

// Files and folders the registry creates keep to the user whatever the umask allows.
TEST(ComRegistryPermissions, CreatesPrivateFoldersWhateverTheUmask) {
    char tmpl[] = "/tmp/quensa-com-mode-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Neither a nor registry exists yet, so the write has to create both levels.
    const std::string root = std::string(tmpl) + "/a/registry";
    // With a umask of 0 nothing is masked off, so the modes below are those the registry itself
    // chose. The umask belongs to the whole process and is restored right after the write; an
    // ASSERT on that write would return on failure and leave it at 0.
    const mode_t old = umask(0);
    com::setRegistryRoot(root);
    EXPECT_EQ(com::regSetString(HKEY_LOCAL_MACHINE, "K", "v", "x"), ERROR_SUCCESS);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    // 07777 keeps the permission bits and drops the file type that st_mode also holds. The parent
    // folder a is held to the same 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((std::string(tmpl) + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((root + "/machine.hive").c_str(), &st), 0);
    // 0644 agrees with the check on hive files, which refuses those that the group or others may
    // write, such as 0664 and 0666.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((root + "/machine.hive.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    com::setRegistryRoot("");
    fs::remove_all(tmpl);
}

}  // namespace
