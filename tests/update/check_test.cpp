// The check thread against the local server: manifests, downloads of the signed builds and the
// refused ones, the limits, a rejected version and a scanned drive; and the helper's start refusing
// a copy that is not the checked build.
#include <gtest/gtest.h>

#include "tests/update/update_env.h"
#include "ui/app/scanned_drive_mask.h"
#include "update/manifest.h"

namespace {

using namespace testupdate;
using States = std::vector<int>;

// Runs the update check with the test program itself in the role of the installed program:
// downloads land beside it as .download and .new. Its digest is taken before each test to prove
// that the file was not touched.
class Check : public testing::Test {
protected:
    void SetUp() override {
        KV_NEED_SERVER();
        ResetUpdaterState();
        // The mask is shared by the whole process. A bit left from one test would block the
        // downloads of the next, so it is cleared before and after.
        ScannedDriveMask = 0;
        exe = Update::ModulePath();
        ownDigest = Update::FileSha256(exe);
    }
    void TearDown() override {
        ResetUpdaterState();
        ScannedDriveMask = 0;
    }
    // Nothing of a refused download is left and the running program is untouched.
    void ExpectNothingKept() {
        // An accepted download ends up as .new, and .download must be gone in either outcome, so a
        // refusal may leave neither.
        EXPECT_FALSE(Exists(exe + L".new"));
        EXPECT_FALSE(Exists(exe + L".download"));
        EXPECT_FALSE(Update::ApplyAtExit);
        EXPECT_EQ(Update::FileSha256(exe), ownDigest);
    }
    bool Requested(const std::vector<std::string>& requests, const std::string& what) {
        for (const std::string& line : requests)
            if (line.find(what) != std::string::npos)
                return true;
        return false;
    }
    std::wstring exe;
    std::wstring ownDigest;
};

// The issue's loose manifest: an upper-case key with a suffixed version, spaces around the file
// name, an unknown key, a repeated digest and blank lines at the end.
TEST_F(Check, DownloadKeepsTheSignedBuildAsNew) {
    ServeBuild(L"signed.exe", "Kelvora_1.8.0.exe");
    std::wstring digest = Update::FileSha256(BuildPath(L"signed.exe"));
    std::string size = std::to_string(FileLength(BuildPath(L"signed.exe")));
    // sha256 appears twice, first as zeros and then correctly under an upper-case key. Reaching
    // Ready shows that the later one counts and that the case of keys does not matter.
    WriteManifest("VERSION = 1.8.0-beta\r\nfile =   Kelvora_1.8.0.exe  \r\nchannel = stable\r\nsha256 = " +
                  std::string(64, '0') + "\r\nSHA256=" + Narrow(digest) + "\r\nsize = " + size + "\r\n\r\n\r\n");
    // The request log runs on across checks, so its length is noted first and only the lines after
    // it are looked at.
    size_t before = Requests().size();
    // RunCheck(false) downloads, and RunCheck(true) only checks. It returns the states in the
    // order they were reported, so a missing or extra one fails the comparison.
    EXPECT_EQ(RunCheck(false), (States{Update::Started, Update::Ready}));
    EXPECT_EQ(Update::FileSha256(exe + L".new"), digest);
    EXPECT_FALSE(Exists(exe + L".download"));
    EXPECT_TRUE(Update::ApplyAtExit);
    EXPECT_EQ(Update::ReadySha256, digest);
    EXPECT_EQ(Update::FetchingVersion, L"1.8.0-beta");
    EXPECT_EQ(Update::LastState, 0) << "a download run leaves the check-only state alone";
    std::vector<std::string> requests = RequestsSince(before);
    // One request for the manifest and one for the build, in that order. The assertion stops the
    // test before a shorter list is indexed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("GET /m/kelvora/version.txt?t="), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("GET /m/kelvora/Kelvora_1.8.0.exe"), std::string::npos) << requests[1];
}

// Each build comes with a manifest whose size and digest match its bytes: only its signature or
// its form refuses it.
TEST_F(Check, RefusesBuildsThatAreNotTheSignedProgram) {
    for (const wchar_t* build : {L"unsigned.exe", L"tampered.exe", L"appended.exe", L"pe64.exe", L"wrong_cn.exe"}) {
        SCOPED_TRACE(Narrow(build));
        WriteManifest(ServeBuild(build, "candidate.exe"));
        size_t before = Requests().size();
        // Started before Failed means the manifest was accepted, and the request for candidate.exe
        // shows the build was really asked for. The refusal therefore comes from the build and not
        // from an earlier step.
        EXPECT_EQ(RunCheck(false), (States{Update::Started, Update::Failed}));
        EXPECT_TRUE(Requested(RequestsSince(before), "candidate.exe"));
        ExpectNothingKept();
        // Clears the failure, so the next build starts from the same state as the first.
        ResetUpdaterState();
    }
}

TEST_F(Check, RefusesATransferThatIsNotTheManifestsFile) {
    ServeBuild(L"signed.exe", "Kelvora_1.8.0.exe");
    std::wstring digest = Update::FileSha256(BuildPath(L"signed.exe"));
    uint64_t size = FileLength(BuildPath(L"signed.exe"));
    // The served file stays the same and only the claims about it change: size - 1 makes the
    // transfer one byte too long, size + 1 one byte too short.
    auto manifest = [&](uint64_t claimedSize, const std::string& claimedDigest) {
        return "version=1.8.0\nfile=Kelvora_1.8.0.exe\nsha256=" + claimedDigest + "\nsize=" +
               std::to_string(claimedSize) + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"one byte more than size", manifest(size - 1, Narrow(digest))},
        {"fewer bytes than size", manifest(size + 1, Narrow(digest))},
        {"another digest", manifest(size, std::string(64, 'e'))},
        {"missing file", "version=1.8.0\nfile=absent.exe\nsha256=" + Narrow(digest) + "\nsize=10\n"},
    };
    for (const Case& c : cases) {
        WriteManifest(c.text);
        EXPECT_EQ(RunCheck(false), (States{Update::Started, Update::Failed})) << c.what;
        ExpectNothingKept();
        ResetUpdaterState();
    }
}

TEST_F(Check, CheckOnlyAnswersByTheOfferedVersion) {
    // These fields are valid, so in the cases that use them the version alone decides.
    std::string tail = "\nfile=k.exe\nsha256=" + std::string(64, 'a') + "\nsize=10\n";
    struct Case {
        const char* what;
        std::string text;
        int state;
    } cases[] = {
        {"newer", "version=1.8.0" + tail, Update::NewerExists},
        {"CR LF and spaces", "version = 1.8.0\r\nfile = k.exe\r\nsha256 = " + std::string(64, 'A') + "\r\nsize = 10\r\n",
         Update::NewerExists},
        {"the same", "version=1.7.7" + tail, Update::UpToDate},
        {"older", "version=1.7.6" + tail, Update::UpToDate},
        {"unparsable", "version=new" + tail, Update::UpToDate},
        {"newer without size", "version=1.8.0\nfile=k.exe\nsha256=" + std::string(64, 'a') + "\n", Update::Failed},
        {"two dots in the file", "version=1.8.0\nfile=../k.exe\nsha256=" + std::string(64, 'a') + "\nsize=10\n",
         Update::Failed},
        {"colon in the file", "version=1.8.0\nfile=c:k.exe\nsha256=" + std::string(64, 'a') + "\nsize=10\n",
         Update::Failed},
        {"device name", "version=1.8.0\nfile=nul.exe\nsha256=" + std::string(64, 'a') + "\nsize=10\n", Update::Failed},
        {"empty", "", Update::Failed},
    };
    // The program counts as 1.7.7 here. A version that cannot be parsed is merely not newer and
    // gives UpToDate, while a missing size or an unusable file name gives Failed even with a newer
    // version.
    for (const Case& c : cases) {
        WriteManifest(c.text);
        EXPECT_EQ(RunCheck(true), States{c.state}) << c.what;
        // Unlike a download run, a check-only run also records its answer in LastState.
        EXPECT_EQ(Update::LastState, c.state) << c.what;
    }
}

// A file value with a path is refused before anything but the manifest is asked for.
TEST_F(Check, ManifestWithAPathFetchesNothingMore) {
    for (const char* file : {"../k.exe", "..\\k.exe", "sub/k.exe", "CON"}) {
        WriteManifest(std::string("version=1.8.0\nfile=") + file + "\nsha256=" + std::string(64, 'a') + "\nsize=10\n");
        size_t before = Requests().size();
        // Failed without Started: the file name is refused before a download begins, which the
        // single request below confirms.
        EXPECT_EQ(RunCheck(false), States{Update::Failed}) << file;
        std::vector<std::string> requests = RequestsSince(before);
        ASSERT_EQ(requests.size(), 1u) << file;
        EXPECT_NE(requests[0].find("version.txt"), std::string::npos);
        ExpectNothingKept();
    }
}

TEST_F(Check, ManifestOfMoreThan65535BytesFails) {
    std::string manifest = "version=1.8.0\nfile=k.exe\nsha256=" + std::string(64, 'a') + "\nsize=10\n";
    // The manifest ends with a line break, so the padding forms one long last line of #
    // characters. The parser has to ignore it for the check to succeed.
    std::string atLimit = manifest + std::string(Update::MaxManifestBytes - manifest.size(), '#');
    WriteManifest(atLimit);
    EXPECT_EQ(RunCheck(true), States{Update::NewerExists}) << "65,535 bytes are read";
    // One byte more fails the whole fetch. Reading just the first part would still have found a
    // valid newer version.
    WriteManifest(atLimit + "#");
    EXPECT_EQ(RunCheck(true), States{Update::Failed}) << "65,536 bytes fail the fetch";
}

// After a helper rolled 1.8.0 back, neither the silent check nor a download takes it again; a
// later version is taken.
TEST_F(Check, RejectedVersionIsNotFetchedAgain) {
    WriteManifest(ServeBuild(L"signed.exe", "Kelvora_1.8.0.exe"));
    // The size is in bytes: five characters and the ending null, two bytes each, make 12.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kelvora", L"RejectedVersion", REG_SZ, L"1.8.0", 12);
    size_t before = Requests().size();
    // The two runs answer differently: the silent check reports nothing new, while the download
    // run fails, and does so without reporting Started.
    EXPECT_EQ(RunCheck(true), States{Update::UpToDate});
    EXPECT_EQ(RunCheck(false), States{Update::Failed});
    EXPECT_EQ(RequestsSince(before).size(), 2u) << "only the two manifests";
    ExpectNothingKept();
    // With 1.7.9 as the rejected version, the same 1.8.0 manifest is offered again, so a rejection
    // does not block later versions.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kelvora", L"RejectedVersion", REG_SZ, L"1.7.9", 12);
    EXPECT_EQ(RunCheck(true), States{Update::NewerExists});
}

TEST_F(Check, ScannedProgramDriveTakesNoDownload) {
    WriteManifest(ServeBuild(L"signed.exe", "Kelvora_1.8.0.exe"));
    // The download would be written beside the program, so marking the program's drive as scanned
    // has to stop it.
    MarkScannedPath(exe);
    size_t before = Requests().size();
    EXPECT_EQ(RunCheck(false), (States{Update::Started, Update::Failed}));
    // Started is reported, but the one request is the manifest's: the build is never asked for.
    EXPECT_EQ(RequestsSince(before).size(), 1u);
    ExpectNothingKept();
}

// The helper's copy is checked again just before it runs: a build whose digest is not the one the
// download checked, or that is not signed, is not started.
TEST_F(Check, HelperCopyThatIsNotTheCheckedBuildIsNotStarted) {
    std::wstring signedDigest = Update::FileSha256(BuildPath(L"signed.exe"));
    struct Case {
        const wchar_t* build;
        std::wstring digest;
        const wchar_t* failure;
    } cases[] = {
        {L"signed.exe", std::wstring(64, L'0'), L"업데이트 도우미가 받은 새 버전과 다릅니다"},
        {L"signed.exe", L"", L"업데이트 도우미가 받은 새 버전과 다릅니다"},
        {L"unsigned.exe", Update::FileSha256(BuildPath(L"unsigned.exe")),
         L"업데이트 도우미의 서명 확인 실패: 서명이 없습니다"},
    };
    // The search pattern is appended directly below, so this path has to end in a backslash.
    std::wstring temp = Update::TempFolder();
    for (const Case& c : cases) {
        // Puts the build where a finished download would be. FALSE lets the copy replace the one
        // from the case before.
        ASSERT_TRUE(CopyFileW(BuildPath(c.build).c_str(), (exe + L".new").c_str(), FALSE));
        // An empty digest must be refused like a wrong one, not taken as nothing to compare. The
        // unsigned build gets its true digest, so it passes that comparison and only the signature
        // can stop it.
        Update::ReadySha256 = c.digest;
        EXPECT_FALSE(Update::LaunchHelper(true)) << Narrow(c.build);
        EXPECT_EQ(Update::LastFailure, c.failure);
        WIN32_FIND_DATAW found;
        // Finding no file is the wanted result: a refused start has to remove the helper copy it
        // made in the temp folder.
        HANDLE search = FindFirstFileW((temp + L"Kelvora_update_*.exe").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a helper copy was left";
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }
}

} // namespace
