// Memory storage and sequences as the detector uses them: rectangles pushed, counted, read back.
#include <gtest/gtest.h>

#include <vector>

#include "tarsel/core.h"

namespace {

// Pushes many rectangles into a sequence and checks that their addresses and values hold, then
// takes the storage through clearing, reuse and release. Sequences live in a storage, so clearing
// or releasing it ends them. The second test covers refused arguments.
TEST(TarselStorage, SequenceKeepsElementsInPlaceAndIndexesFromBothEnds) {
    // Zero is accepted as a block size, 256 forces the sequence across many blocks, and 1 << 20
    // gives it plenty of room.
    for (const int blockSize : {0, 256, 1 << 20}) {
        SCOPED_TRACE(blockSize);
        TsMemStorage* storage = tsCreateMemStorage(blockSize);
        ASSERT_NE(storage, nullptr);
        TsSeq* seq = tsCreateSeq(sizeof(TsRect), storage);
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->total, 0);
        EXPECT_EQ(tsGetSeqElem(seq, 0), nullptr);
        std::vector<TsRect*> stored;
        for (int i = 0; i < 5000; ++i) {
            const TsRect r = tsRect(i, 2 * i, 3, 4);
            // Push returns the address of the stored copy. Comparing these addresses after all
            // 5000 pushes shows that growth never moves an element, so callers may hold on to
            // them.
            stored.push_back(static_cast<TsRect*>(tsSeqPush(seq, &r)));
        }
        EXPECT_EQ(seq->total, 5000);
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(tsGetSeqElem(seq, i), stored[i]);
            ASSERT_EQ(stored[i]->x, i);
            ASSERT_EQ(stored[i]->y, 2 * i);
        }
        // Negative indexes count from the end: -1 is the last element and -5000 the first, while
        // one step beyond either end gives null.
        EXPECT_EQ(static_cast<TsRect*>(tsGetSeqElem(seq, -1))->x, 4999);
        EXPECT_EQ(static_cast<TsRect*>(tsGetSeqElem(seq, -5000))->x, 0);
        EXPECT_EQ(tsGetSeqElem(seq, 5000), nullptr);
        EXPECT_EQ(tsGetSeqElem(seq, -5001), nullptr);

        // Clearing drops every sequence; the storage serves new ones.
        tsClearMemStorage(storage);
        // After the clear seq must not be used again; a new sequence is created instead.
        TsSeq* again = tsCreateSeq(sizeof(int), storage);
        const int v = 42;
        tsSeqPush(again, &v);
        EXPECT_EQ(*static_cast<int*>(tsGetSeqElem(again, 0)), 42);
        void* scratch = tsMemStorageAlloc(storage, 3 << 20);  // larger than a block
        ASSERT_NE(scratch, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(scratch) % 16, 0u);
        tsReleaseMemStorage(&storage);
        EXPECT_EQ(storage, nullptr);
        tsReleaseMemStorage(&storage);
    }
}

TEST(TarselStorage, BadArgumentsAreRefused) {
    tsSetErrStatus(TS_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tsCreateSeq(8, nullptr), nullptr);
    EXPECT_EQ(tsGetErrStatus(), TS_ERR_NULL);
    TsMemStorage* storage = tsCreateMemStorage(0);
    // The storage is valid here, so the element size of 0 alone causes the argument error.
    EXPECT_EQ(tsCreateSeq(0, storage), nullptr);
    EXPECT_EQ(tsGetErrStatus(), TS_ERR_ARG);
    EXPECT_EQ(tsSeqPush(nullptr, nullptr), nullptr);
    EXPECT_EQ(tsGetSeqElem(nullptr, 0), nullptr);
    EXPECT_EQ(tsCreateMemStorage(-1), nullptr);
    tsClearMemStorage(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tsCreateSeq"), std::string::npos);
    EXPECT_NE(err.find("tsClearMemStorage"), std::string::npos);
    tsReleaseMemStorage(&storage);
    tsSetErrStatus(TS_OK);
}

}  // namespace
