// Storage files: named streams round trip, class ids, access modes, and files that are not storage
// files, truncated or damaged.
#include "com/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "com/runtime.h"
#include "com/utf.h"
#include "storage_format.h"
#include "test_util.h"

namespace {

// Arbitrary id that makeSample stores as the class of the storage and the round-trip test expects
// back from Stat.
QUENSA_GUID(kClass, 0xE08D9471, 0x8C14, 0x4547, 0x9B, 0x61, 0x0D, 0x8A, 0x89, 0xE7, 0xC4, 0x2B);

std::u16string wide(const std::string& s) { return com::utf8ToUtf16(s); }

// Leaves the data in the storage without committing it, so the caller must call Commit or release
// the storage before the file can hold it. The length comes from the string, not from a
// terminator, so embedded zeros are written too. Empty data still creates the stream, with a write
// of zero bytes.
HRESULT writeStream(IStorage* stg, const char16_t* name, const std::string& data) {
    ComPtr<IStream> s;
    HRESULT hr = stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put());
    if (FAILED(hr)) return hr;
    return s->Write(data.data(), ULONG(data.size()), nullptr);
}

// An empty result can mean an empty stream or a failed open; pass hr to tell the two apart, as the
// check for the "Missing" stream does.
std::string readStream(IStorage* stg, const char16_t* name, HRESULT* hr = nullptr) {
    ComPtr<IStream> s;
    HRESULT r = stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
    if (hr) *hr = r;
    std::string out;
    if (SUCCEEDED(r)) com::streamContents(s, out);
    return out;
}

// Writes a storage with two streams and a class id to path.
void makeSample(const std::string& path) {
    // A failed ASSERT here returns from makeSample alone and the calling test runs on, so later
    // checks in that test may fail as a consequence.
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               stg.put()),
              S_OK);
    // The explicit length keeps the zero inside the data: 5 letters, 1 zero and 4 letters make 10
    // bytes. Built from the bare literal, the string would end after "graph".
    ASSERT_EQ(writeStream(stg, u"ActiveMovieGraph", std::string("graph\0data", 10)), S_OK);
    ASSERT_EQ(writeStream(stg, u"Other", ""), S_OK);
    ASSERT_EQ(stg->SetClass(kClass), S_OK);
    // Releasing the storage would write the file too, but Release has no way to report a failed
    // write; the explicit Commit does.
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
}

TEST(ComStorage, NamedStreamsAndClassRoundTrip) {
    TempDir dir;
    const std::string path = dir / "graph.grf";
    makeSample(path);
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, stg.put()),
        S_OK);
    // The stream was created as "ActiveMovieGraph", so this lookup passes only if names are
    // compared without regard to case.
    EXPECT_EQ(readStream(stg, u"activemoviegraph"), std::string("graph\0data", 10));
    EXPECT_EQ(readStream(stg, u"Other"), "");
    HRESULT hr;
    readStream(stg, u"Missing", &hr);
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
    STATSTG st{};
    // STATFLAG_DEFAULT asks for the name as well, which Stat allocates; the caller owns pwcsName
    // and has to free it with CoTaskMemFree.
    ASSERT_EQ(stg->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.clsid, kClass);
    EXPECT_EQ(st.type, STGTY_STORAGE);
    EXPECT_EQ(com::utf16ToUtf8(st.pwcsName), path);
    CoTaskMemFree(st.pwcsName);
    // A read-only storage hands out read-only streams and takes no new ones.
    ComPtr<IStream> s;
    EXPECT_EQ(stg->OpenStream(u"Other", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(stg->CreateStream(u"New", STGM_CREATE | STGM_READWRITE, 0, 0, s.put()), STG_E_ACCESSDENIED);
}

TEST(ComStorage, FinalReleaseWritesAndCreateRespectsExistingFiles) {
    TempDir dir;
    const std::string path = dir / "a.stg";
    {
        ComPtr<IStorage> stg;
        ASSERT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   stg.put()),
                  S_OK);
        ComPtr<IStream> s;
        ASSERT_EQ(stg->CreateStream(u"S", STGM_CREATE | STGM_READWRITE, 0, 0, s.put()), S_OK);
        // The name is already taken as well, so the expected code also fixes the order of the
        // checks: a null result pointer is reported before the duplicate name.
        EXPECT_EQ(stg->CreateStream(u"s", STGM_READWRITE, 0, 0, nullptr), STG_E_INVALIDPOINTER);
        ComPtr<IStream> dup;
        // "s" collides with "S" because case is ignored, and without STGM_CREATE an existing
        // stream is refused, not replaced.
        EXPECT_EQ(stg->CreateStream(u"s", STGM_READWRITE, 0, 0, dup.put()), STG_E_FILEALREADYEXISTS);
        stg.reset();  // the stream keeps the storage until it goes
        // The test's own storage pointer is gone by now and nothing calls Commit. When the block
        // ends, releasing s drops the last hold on the storage, and that release has to put "late"
        // into the file.
        ASSERT_EQ(s->Write("late", 4, nullptr), S_OK);
    }
    ComPtr<IStorage> stg;
    ASSERT_EQ(
        StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.put()),
        S_OK);
    EXPECT_EQ(readStream(stg, u"S"), "late");
    ComPtr<IStorage> again;
    // Without STGM_CREATE an existing file is an error. The file is also open through stg here,
    // yet the expected answer is that it exists, not a sharing violation.
    EXPECT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, again.put()),
              STG_E_FILEALREADYEXISTS);
    // Creating needs a writable mode, so plain STGM_READ is refused as a bad flag before the
    // existing file matters.
    EXPECT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_READ, 0, again.put()), STG_E_INVALIDFLAG);
}

TEST(ComStorage, RefusesStreamNamesTheFormatCannotHold) {
    TempDir dir;
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(wide(dir / "n.stg").c_str(), STGM_CREATE | STGM_READWRITE, 0, stg.put()),
              S_OK);
    // Covers the empty name, the four forbidden characters and the length limit. The last entry
    // has 26 letters and 6 digits, 32 units, one more than the 31-unit name accepted after the
    // loop.
    for (const char16_t* bad :
         {u"", u"a/b", u"back\\slash", u"with:colon", u"bang!", u"abcdefghijklmnopqrstuvwxyz012345"})
        EXPECT_EQ(writeStream(stg, bad, ""), STG_E_INVALIDNAME) << com::utf16ToUtf8(bad);
    EXPECT_EQ(writeStream(stg, u"abcdefghijklmnopqrstuvwxyz01234", "31 is the limit"), S_OK);
}

TEST(ComStorage, ExclusiveOpenExcludesOtherOpeners) {
    TempDir dir;
    const std::string path = dir / "x.stg";
    makeSample(path);
    ComPtr<IStorage> first, second;
    ASSERT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                             first.put()),
              S_OK);
    EXPECT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                             second.put()),
              STG_E_SHAREVIOLATION);
    // STGM_CREATE permits replacing a file, but not one that another opener holds exclusively.
    EXPECT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_CREATE | STGM_READWRITE, 0, second.put()),
              STG_E_SHAREVIOLATION);
    // Dropping the only reference ends the exclusive hold; the same open that failed above must
    // now succeed, which shows that the refusal came from first and not from the file.
    first.reset();
    EXPECT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                             second.put()),
              S_OK);
    EXPECT_EQ(readStream(second, u"Other", nullptr), "");
}

TEST(ComStorage, RejectsFilesThatAreNotCompleteStorageFiles) {
    TempDir dir;
    const std::string good = dir / "good.stg";
    makeSample(good);
    const std::string bytes = readFileBytes(good);
    std::string flipped = bytes;
    // Changes the lowest bit of one byte and leaves the length alone, so a size check cannot
    // notice it; the parser has to verify the content. The sample must stay longer than 40 bytes
    // for this index to be valid.
    flipped[40] ^= 0x01;
    std::string longer = bytes + "x";
    struct Case {
        const char* what;
        std::string content;
        HRESULT hr;
    };
    // The expected codes separate a foreign file from a damaged one. The text differs from the
    // signature and gives STG_E_INVALIDHEADER. The empty file and the 5-byte piece agree with the
    // signature as far as they go, so they count as truncated and give STG_E_DOCFILECORRUPT.
    const Case cases[] = {
        {"text file", "hello, this is not a storage file", STG_E_INVALIDHEADER},
        {"empty file", "", STG_E_DOCFILECORRUPT},
        {"cut in the signature", bytes.substr(0, 5), STG_E_DOCFILECORRUPT},
        {"cut in the header", bytes.substr(0, 20), STG_E_DOCFILECORRUPT},
        {"cut in a stream", bytes.substr(0, bytes.size() - 10), STG_E_DOCFILECORRUPT},
        {"last byte missing", bytes.substr(0, bytes.size() - 1), STG_E_DOCFILECORRUPT},
        {"a flipped bit", flipped, STG_E_DOCFILECORRUPT},
        {"trailing garbage", longer, STG_E_DOCFILECORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "bad.stg";
        writeFileBytes(path, c.content);
        ComPtr<IStorage> stg;
        EXPECT_EQ(StgOpenStorage(wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                 stg.put()),
                  c.hr);
        // A refused open must leave the result pointer empty and, as the next check shows, must
        // not repair, truncate or otherwise touch the file.
        EXPECT_FALSE(stg);
        EXPECT_EQ(readFileBytes(path), c.content);
    }
    ComPtr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(wide(dir / "absent.stg").c_str(), nullptr, STGM_READ, nullptr, 0, stg.put()),
              STG_E_FILENOTFOUND);
    // An endless device is refused from its first bytes, not read into memory.
    EXPECT_EQ(StgOpenStorage(u"/dev/zero", nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_INVALIDHEADER);
}

// Replacing a storage file keeps the old one whole until the new one is complete: a writer stopped by a
// file-size limit (or a full disk, or a kill) before its commit leaves the earlier file, and the next
// create clears the temporaries that dead writers left.
TEST(ComStorage, CreateOverAnExistingFileKeepsItUntilTheCommitSucceeds) {
    TempDir dir;
    const std::string path = dir / "graph.grf";
    makeSample(path);
    const std::string before = readFileBytes(path);
    // The size limit and the ignored signal apply to a whole process, so a child takes them on and
    // the test process keeps writing freely.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. Returning from the test body would run the
    // destructor of dir and delete the folder the parent still checks, and releasing stg would
    // give the storage another chance to write or tidy up.
    if (child == 0) {
        // By default SIGXFSZ kills the process at the limit; ignored, the write fails with an
        // error that Commit can return.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        ComPtr<IStorage> stg;
        if (StgCreateDocfile(wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             stg.put()) != S_OK)
            _exit(10);
        if (readFileBytes(path) != before) _exit(11);  // replaced before the commit
        // 100000 bytes cannot fit under the limit of 4096, so the commit has to fail. The result
        // of writeStream is not checked, since the verdict rests on Commit alone.
        writeStream(stg, u"ActiveMovieGraph", std::string(100000, 'x'));
        if (SUCCEEDED(stg->Commit(STGC_DEFAULT))) _exit(12);
        // A temporary as a killed writer would leave it.
        writeFileBytes(path + ".tmp.999999.0", "partial");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself, so a death by signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 create failed, 11 file replaced at create, 12 commit succeeded";
    EXPECT_EQ(readFileBytes(path), before);
    // A second create over the same path, now without a limit, has to succeed and sweep away the
    // leftover temporary that the child planted.
    makeSample(path);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp.999999.0"));
}

// A FIFO where a graph is saved: refused at once (opening it to lock would wait for a writer), or at
// the commit when no lock is asked for, and left as it was.
TEST(ComStorage, CreateOverAFifoIsRefusedWithoutWaitingAndKeepsIt) {
    TempDir dir;
    const std::string path = dir / "fifo.grf";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ComPtr<IStorage> stg;
    EXPECT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               stg.put()),
              STG_E_INVALIDNAME);
    ASSERT_EQ(StgCreateDocfile(wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_NONE, 0,
                               stg.put()),
              S_OK);
    writeStream(stg, u"ActiveMovieGraph", "x");
    EXPECT_EQ(stg->Commit(STGC_DEFAULT), STG_E_INVALIDNAME);
    stg.reset();
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ComStorageFormat, ParserRefusesInconsistentStreamTables) {
    // Damage that keeps a valid checksum: a duplicate name and a length that runs past the end.
    com::detail::StorageImage image;
    // The two names differ only in case. serializeStorage writes them without complaint, so the
    // refusal has to come from parseStorage.
    image.streams = {{u"A", "1"}, {u"a", "2"}};
    com::detail::StorageImage out;
    EXPECT_EQ(com::detail::parseStorage(com::detail::serializeStorage(image), out), STG_E_DOCFILECORRUPT);
    // The control case: one stream through the same two calls parses, so the failure above is due
    // to the duplicate name and not to the serializer's output.
    image.streams = {{u"A", "1"}};
    EXPECT_EQ(com::detail::parseStorage(com::detail::serializeStorage(image), out), S_OK);
    EXPECT_EQ(out.streams.size(), 1u);
}

// The persisted form of names: UTF-16LE with a terminating zero; a missing zero or an overlong text is
// S_FALSE, so that each filter reports its own format error.
TEST(ComStream, Utf16zRoundTripsAndReportsMissingZeroAndOverlongText) {
    ComPtr<IStream> stream;
    ASSERT_EQ(com::createMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(com::writeUtf16z(stream.get(), u"cam\u00E9ra"), S_OK);
    ASSERT_EQ(com::writeUtf16z(stream.get(), u""), S_OK);
    // The stream now holds 19 bytes: 14 for six units and their zero, 2 for the empty text, and
    // these 3. The third read therefore meets one whole unit and then the end of the stream.
    ASSERT_EQ(stream->Write("x\0y", 3, nullptr), S_OK);  // "x" and half a unit, no zero
    const LARGE_INTEGER zero{};
    // Writing left the position at the end, and each read continues where the last one stopped, so
    // the order of the reads below follows the order of the writes.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::u16string text;
    EXPECT_EQ(com::readUtf16z(stream.get(), text, 64), S_OK);
    EXPECT_EQ(text, u"cam\u00E9ra");
    EXPECT_EQ(com::readUtf16z(stream.get(), text, 64), S_OK);
    // The previous text must be replaced by the empty one, not left in place or appended to.
    EXPECT_EQ(text, u"");
    EXPECT_EQ(com::readUtf16z(stream.get(), text, 64), S_FALSE);

    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(com::readUtf16z(stream.get(), text, 3), S_FALSE);  // six units do not fit in three
}

}  // namespace
