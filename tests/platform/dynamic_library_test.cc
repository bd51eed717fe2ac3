#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "oxqel/internal/runtime_ctrl.h"

namespace oxqel {
namespace {

TEST(DynamicLibraryTest, LoadsByPathAndFindsEntryPoints) {
    DynamicLibrary library;
    ASSERT_TRUE(
        library.Load(std::string(OXQELW32_DIR) + "/" + DynamicLibrary::FileName("OxQelW32")));
    EXPECT_NE(library.EntryPoint(kRuntimeEntryPoint), nullptr);
    EXPECT_EQ(library.EntryPoint("NoSuchEntryPoint"), nullptr);
    library.Unload();
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(library.EntryPoint(kRuntimeEntryPoint), nullptr);
}

TEST(DynamicLibraryTest, AMissingLibrarySaysWhy) {
    DynamicLibrary library;
    std::string why;
    EXPECT_FALSE(library.Load("/nonexistent/libNothing.so", &why));
    EXPECT_NE(why.find("libNothing.so"), std::string::npos) << why;
    EXPECT_EQ(DynamicLibrary::FileName("OxQelW32"), "libOxQelW32.so");
}

TEST(DynamicLibraryTest, TheRuntimeHandsOutItsControlInterface) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(std::string(OXQELW32_DIR) + "/libOxQelW32.so"));
    auto entry = reinterpret_cast<DllGetOxCtrlFn>(library.EntryPoint(kRuntimeEntryPoint));
    ASSERT_NE(entry, nullptr);
    IComponent* object = nullptr;
    ASSERT_GE(entry(&object), 0);
    ASSERT_NE(object, nullptr);
    void* ctrl = nullptr;
    const ComponentId other = {1, 2, 3, {4}};
    EXPECT_EQ(object->QueryInterface(other, &ctrl), kComponentNoInterface);
    // A refused query leaves the pointer null and, as the later counts show, takes no reference.
    EXPECT_EQ(ctrl, nullptr);
    ASSERT_EQ(object->QueryInterface(kRuntimeCtrlId, &ctrl), kComponentOk);
    // The entry point handed out one reference and the successful query a second, so this release
    // leaves 1, held through ctrl.
    EXPECT_EQ(object->Release(), 1u);
    auto* runtime = static_cast<IRuntimeCtrl*>(ctrl);
    uint8_t buf[8];
    uint32_t done = 0;
    EXPECT_EQ(runtime->Read(buf, 8, &done, nullptr), uint32_t{EBADF}) << "before open";
    EXPECT_EQ(runtime->Release(), 0u);
}

}  // namespace
}  // namespace oxqel
