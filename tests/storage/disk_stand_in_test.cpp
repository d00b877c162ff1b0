// The stand-in disks Wine's tests list from KV_STAND_IN_DISKS: fixture image files as disks.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "storage/drive_list.h"

namespace {

// Sets the variable for one test and removes it afterwards, so no other test sees stand-ins.
class StandInVariable {
public:
    explicit StandInVariable(const std::wstring& value) {
        SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", value.c_str());
    }
    StandInVariable(const StandInVariable&) = delete;
    StandInVariable& operator=(const StandInVariable&) = delete;
    ~StandInVariable() { SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", nullptr); }
};

TEST(DiskStandIn, ListsExistingImageFilesWithTheirSizeAndLetters) {
    std::wstring demo = testfixtures::FixturePath("demo.img");
    std::wstring fat12 = testfixtures::FixturePath("fat12.img");
    WIN32_FILE_ATTRIBUTE_DATA demoData{}, fatData{};
    ASSERT_TRUE(GetFileAttributesExW(demo.c_str(), GetFileExInfoStandard, &demoData)) << "fixtures not built";
    ASSERT_TRUE(GetFileAttributesExW(fat12.c_str(), GetFileExInfoStandard, &fatData));
    // A missing file and a folder are no disks; an entry without letters backs no drive.
    StandInVariable variable(demo + L"*L:M:|" + testfixtures::FixturePath("missing.img") + L"*N:|" +
                             testfixtures::FixturePath("faulty") + L"|" + fat12);
    DiskList list;
    AddStandInDisks(list);
    ASSERT_EQ(list.disks.size(), 2u);
    EXPECT_EQ(list.disks[0].number, 100);
    EXPECT_EQ(list.disks[0].path, demo);
    EXPECT_EQ(list.disks[0].size,
              static_cast<uint64_t>(demoData.nFileSizeHigh) << 32 | demoData.nFileSizeLow);
    EXPECT_EQ(list.disks[0].bus, L"이미지 파일");
    EXPECT_EQ(list.disks[1].number, 101);
    EXPECT_EQ(list.disks[1].path, fat12);
    EXPECT_EQ(list.disks[1].size, fatData.nFileSizeLow);
    EXPECT_EQ(list.rootsByDisk[100], (std::vector<std::wstring>{L"L:\\", L"M:\\"}));
    EXPECT_EQ(list.rootsByDisk.count(101), 0u);
}

TEST(DiskStandIn, NothingWithoutTheVariable) {
    SetEnvironmentVariableW(L"KV_STAND_IN_DISKS", nullptr);
    DiskList list;
    AddStandInDisks(list);
    EXPECT_TRUE(list.disks.empty());
    EXPECT_TRUE(list.rootsByDisk.empty());
    StandInVariable empty(L"|*C:|");
    AddStandInDisks(list);
    EXPECT_TRUE(list.disks.empty());
}

} // namespace
