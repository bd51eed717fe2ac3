// Path variables when memory runs out at each allocation in turn: the blocks are null, a text
// stays as it was, and no exception leaves the library.
#include <oxqel/config.h>

#include <cstdlib>

#include "platform/failing_allocation.h"
#include "test_support.h"

namespace {

using oxqel::test::FailingAllocations;
using oxqel::test::RefusedAllocations;

const std::string kVersioned = std::string(oxtest::kProduct) + "\\3.1";

// Reads a block of zero-terminated texts that ends with an empty one. An entry of n characters
// takes n + 1 places, so the step after "a=b" is 4.
template <typename Ch>
std::vector<std::basic_string<Ch>> Entries(const Ch* block) {
    std::vector<std::basic_string<Ch>> entries;
    for (const Ch* p = block; *p; p += entries.back().size() + 1) entries.emplace_back(p);
    return entries;
}

class PathVariablesOutOfMemoryTest : public oxtest::StoreTest {
protected:
    // With a version and a folder stored, the calls take the full way through the store, so the
    // allocations made while reading it are refused in turn as well.
    void SetUp() override {
        StoreTest::SetUp();
        SetString(oxtest::kProduct, "CurrentVersion", "3.1");
        SetString(kVersioned, "InstallDir", "D:\\Inst\\");
    }

    // Fails the allocations from the k-th on, for k = 0, 1, ... until a call needs no more
    // than k; each failed call must give null, the last one the block made with memory.
    template <typename Ch>
    void EveryFailureGivesNull(const Ch* (*get)(int), int (*release)(Ch*), int mode) {
        const Ch* whole = get(mode);
        ASSERT_NE(whole, nullptr);
        // Copied before the release, because the block is gone after it and the later rounds still
        // compare with its content.
        const std::vector<std::basic_string<Ch>> expected = Entries(whole);
        release(const_cast<Ch*>(whole));
        for (size_t k = 0;; ++k) {
            const Ch* block;
            size_t refused;
            {
                auto failing = FailingAllocations::After(k);
                block = get(mode);
                refused = RefusedAllocations();
            }
            // No refusal means that k allocations were enough. This is the only regular end of the
            // loop, and the block must now be complete.
            if (refused == 0) {
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(Entries(block), expected) << "mode " << mode;
                release(const_cast<Ch*>(block));
                return;
            }
            EXPECT_EQ(block, nullptr) << "mode " << mode << ", allocation " << k;
            if (block) release(const_cast<Ch*>(block));
            // Ends the test if the call keeps asking for more memory in each round, instead of
            // looping forever.
            ASSERT_LT(k, 100000u);
        }
    }

    template <typename Ch>
    void TextStaysOrIsExpanded(void (*expand)(oxqel::CStringT<Ch>&)) {
        const oxqel::CStringT<Ch> original("%OX_INSTALLPATH%a;%OX_CONFIGPATH%b");
        oxqel::CStringT<Ch> expanded(original);
        expand(expanded);
        // If expansion changed nothing, a text left alone would pass as a success in each round
        // below.
        ASSERT_FALSE(expanded == original);
        for (size_t k = 0;; ++k) {
            // A new copy for each round, made before allocations start to fail.
            oxqel::CStringT<Ch> text(original);
            size_t refused;
            {
                auto failing = FailingAllocations::After(k);
                expand(text);
                refused = RefusedAllocations();
            }
            if (refused == 0) {
                EXPECT_TRUE(text == expanded);
                return;
            }
            // The text holds two variables, so memory can run out after the first was replaced.
            // Even then the caller must see the original and not a half expanded text.
            EXPECT_TRUE(text == original) << "allocation " << k;
            ASSERT_LT(k, 100000u);
        }
    }
};

// These wrappers give both release functions the one signature the template expects, a pointer to
// non-const characters.
int FreeA(char* block) { return OrxFreeEnvironmentStringsA(block); }
int FreeW(wchar_t* block) { return OrxFreeEnvironmentStringsW(block); }

TEST_F(PathVariablesOutOfMemoryTest, BlocksAreNullWhenMemoryRunsOut) {
    // Mode 2 gives the narrow function an empty block, but that block is memory too and must
    // become null when there is none.
    for (int mode : {0, 1, 2}) {
        EveryFailureGivesNull<char>(OrxGetEnvironmentStringsA, FreeA, mode);
        EveryFailureGivesNull<wchar_t>(OrxGetEnvironmentStringsW, FreeW, mode);
    }
}

TEST_F(PathVariablesOutOfMemoryTest, TextStaysAsItWasWhenMemoryRunsOut) {
    TextStaysOrIsExpanded<char>(OrxExpandEnvironmentStringsA);
    TextStaysOrIsExpanded<wchar_t>(OrxExpandEnvironmentStringsW);
}

}  // namespace
