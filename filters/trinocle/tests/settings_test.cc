// The persisted settings format, byte for byte, and every block it refuses.
#include "settings.h"

#include <gtest/gtest.h>

#include <string>

#include "com/comptr.h"
#include "com/storage.h"
#include "quensa/hueward.h"

namespace trinocle {
namespace {

// Builds a memory stream holding exactly these bytes and rewinds it, because writing leaves the
// position at the end and readSettings reads from where the stream stands.
ComPtr<IStream> streamOf(const std::string& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(com::createMemoryStream(stream.put()), S_OK);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{0};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Writes the settings to a fresh memory stream and returns all that landed there, so a refused
// save can also be checked for leaving no bytes behind.
std::string saved(const Settings& settings, HRESULT expected = S_OK) {
    ComPtr<IStream> stream;
    EXPECT_EQ(com::createMemoryStream(stream.put()), S_OK);
    EXPECT_EQ(writeSettings(stream.get(), settings), expected);
    std::string bytes;
    EXPECT_EQ(com::streamContents(stream.get(), bytes), S_OK);
    return bytes;
}

// The format stores a class id just as the GUID lies in memory, 16 bytes, so its bytes can be
// compared and spliced directly.
std::string guidBytes(const GUID& guid) {
    return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

TEST(TrinocleSettings, SavesVersion3WithTheTrackerClassOnlyWhenThereIsOne) {
    // The second byte is the length: 3 header bytes plus 16 for the class id make 19, 0x13. The
    // third packs the size code above the count: 1 * 64 + 2 = 0x42.
    EXPECT_EQ(saved({2, 1, CLSID_Hueward}), std::string("\x03\x13\x42", 3) + guidBytes(CLSID_Hueward));
    EXPECT_EQ(saved({5, 0, GUID_NULL}), std::string("\x03\x03\x05", 3));
    // Both fields at their largest: 2 * 64 + 63 = 191, 0xBF. A class id that is not set is saved
    // like GUID_NULL, as none.
    EXPECT_EQ(saved({63, 2, std::nullopt}), std::string("\x03\x03\xBF", 3));
}

TEST(TrinocleSettings, RefusesToSaveWhatTheFormatCannotHold) {
    // Only 6 bits hold the count: 64 cameras would come back as none.
    EXPECT_EQ(saved({64, 0, std::nullopt}, E_INVALIDARG), "");
    // A size code of 3 would fit its two bits, but the reader refuses it, so saving has to refuse
    // it too.
    EXPECT_EQ(saved({1, 3, std::nullopt}, E_INVALIDARG), "");
}

TEST(TrinocleSettings, ReadsEveryVersion) {
    // A missing optional means that the version does not carry the value. Version 3 without a
    // class id gives GUID_NULL instead, which says "no tracker" and so replaces a class set
    // before.
    struct Case {
        const char* what;
        // The blocks are built with explicit lengths because a zero byte would otherwise end the
        // literal. In versions 1 and 2 the length byte is 4 whatever follows: it covers the header
        // and the count of the extra block, not the block itself.
        std::string bytes;
        int count;
        std::optional<int> sizeCode;
        std::optional<GUID> clsid;
    } cases[] = {
        {"version 0 keeps a whole byte for the count", std::string("\x00\x03\x3F", 3), 63, std::nullopt,
         std::nullopt},
        {"version 1 skips its counted block", std::string("\x01\x04\x07\x02zz", 6), 7, std::nullopt,
         std::nullopt},
        {"version 1 with an empty block", std::string("\x01\x04\x07\x00", 4), 7, std::nullopt, std::nullopt},
        {"version 2 splits count and size code", std::string("\x02\x04\x82\x01z", 5), 2, 2, std::nullopt},
        {"version 3 splits count and size code", std::string("\x03\x03\x82", 3), 2, 2, GUID_NULL},
        {"version 3 with a tracker class", std::string("\x03\x13\x42", 3) + guidBytes(CLSID_Hueward), 2, 1,
         CLSID_Hueward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        ASSERT_EQ(readSettings(streamOf(c.bytes).get(), settings), S_OK);
        EXPECT_EQ(settings.cameraCount, c.count);
        EXPECT_EQ(settings.sizeCode, c.sizeCode);
        EXPECT_EQ(settings.trackerClsid, c.clsid);
    }
}

// Each block breaks one rule: the version, the length that goes with it, the bytes really present,
// or the range of a value.
TEST(TrinocleSettings, RefusesUnknownVersionsWrongLengthsAndShortBlocks) {
    const std::string clsid = guidBytes(CLSID_Hueward);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", std::string("\x03\x03", 2)},
        {"version 4", std::string("\x04\x03\x02", 3)},
        {"version 255", std::string("\xFF\x03\x02", 3)},
        {"version 0, length 4", std::string("\x00\x04\x02", 3)},
        {"version 0, length 19", std::string("\x00\x13\x02", 3) + clsid},
        {"version 1, length 3", std::string("\x01\x03\x02\x00", 4)},
        {"version 1, block cut short", std::string("\x01\x04\x02\x05zz", 6)},
        {"version 1, no block count", std::string("\x01\x04\x02", 3)},
        {"version 2, length 19", std::string("\x02\x13\x02\x00", 4)},
        {"version 2, block cut short", std::string("\x02\x04\x02\x02z", 5)},
        {"version 3, length 4", std::string("\x03\x04\x02\x00", 4)},
        {"version 3, length 18", std::string("\x03\x12\x02", 3) + clsid},
        {"version 3, class id cut short", std::string("\x03\x13\x02", 3) + clsid.substr(0, 15)},
        {"version 3, size code 3", std::string("\x03\x03\xC2", 3)},
        {"version 2, size code 3", std::string("\x02\x04\xC2\x00", 4)},
        // The filter takes at most 63 cameras, what saving keeps; older versions could say more.
        {"version 0, 64 cameras", std::string("\x00\x03\x40", 3)},
        {"version 0, 130 cameras", std::string("\x00\x03\x82", 3)},
        {"version 1, 255 cameras", std::string("\x01\x04\xFF\x00", 4)},
    };
    for (const Case& c : cases) {
        // No block here holds a count of 9, so a reader that stored the count before finding the
        // error would show up below.
        Settings settings{9, 1, CLSID_Hueward};
        EXPECT_EQ(readSettings(streamOf(c.bytes).get(), settings), E_FAIL) << c.what;
        EXPECT_EQ(settings.cameraCount, 9) << c.what << ": nothing changes";
    }
}

// Here the stream itself fails and not the content of a block, so the test asks for a failure but
// not for a particular code.
TEST(TrinocleSettings, ReadFailureOfTheStreamIsReturned) {
    // A write-only file stream fails its reads.
    const std::string path = std::string(QUENSA_BINARY_DIR) + "/trinocle_settings_writeonly.bin";
    ComPtr<IStream> stream;
    ASSERT_EQ(com::createFileStream(path.c_str(), STGM_WRITE | STGM_CREATE, stream.put()), S_OK);
    Settings settings;
    const HRESULT hr = readSettings(stream.get(), settings);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(hr, S_OK);
}

}  // namespace
}  // namespace trinocle
