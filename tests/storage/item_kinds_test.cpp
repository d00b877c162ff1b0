/*
 * Checks two functions against tables of cases: IsExcludedItem, which decides from a folder path,
 * a name and a folder flag whether an item is hidden, and Ntfs::FileCategory, which sorts a name
 * into a category by its extension. The inputs are literals, so the tests need no disk image and
 * share no state. Each test walks its table in one loop, puts the current case into the failure
 * message and checks the answer with EXPECT, so a failing case does not stop the later ones. To
 * cover a new rule, add a row that it hides and a near miss that it must leave visible.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "storage/text_utils.h"

namespace {

TEST(IsExcludedItem, HidesSystemCacheAndTemporaryItems) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        bool isFolder;
        bool expected;
    } cases[] = {
        // Folders of the system, matched from the drive root in any case and on any drive.
        {L"C:\\Windows\\System32", L"kernel32.dll", false, true},
        {L"C:\\WINDOWS", L"notepad.exe", false, true},
        {L"Disk 1:\\Windows\\Fonts", L"gulim.ttc", false, true},
        {L"C:\\Windows.old\\WINDOWS\\System32", L"a.dll", false, true},
        {L"C:\\Windows.old\\Users\\kim", L"a.txt", false, false},
        {L"C:\\Windowsfoo", L"a.txt", false, false},
        {L"D:\\backup\\Windows", L"a.txt", false, false}, // only at the root
        {L"C:\\ProgramData\\Microsoft\\Windows", L"x.dat", false, true},
        // Cache and temporary folders anywhere.
        {L"C:\\Users\\kim\\AppData\\Local\\Temp", L"a.txt", false, true},
        {L"C:\\Users\\김철수\\AppData\\Local\\Temp", L"임시.hwp", false, true},
        {L"C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"History", false, true},
        {L"D:\\게임\\Cache", L"설정.json", false, true},
        {L"D:\\게임\\Cache\\깊은\\폴더", L"설정.json", false, true},
        {L"D:\\게임\\Cache2", L"a.bin", false, true},
        {L"D:\\게임\\Cachex", L"a.bin", false, false},
        {L"C:\\$Recycle.Bin\\S-1-5-18", L"x.jpg", false, true},
        {L"C:\\Users\\kim\\AppData\\Local", L"readme.txt", false, false},
        // A folder is tested by its own path; a file of the same name is not a folder.
        {L"C:\\", L"Windows", true, true},
        {L"C:\\", L"Windows", false, false},
        {L"C:\\Users\\kim\\AppData\\Local", L"Temp", true, true},
        {L"C:\\Users\\kim\\AppData\\Local", L"Temp", false, false},
        {L"D:\\게임", L"Cache", true, true},
        {L"D:\\게임", L"Cache", false, false},
        {L"D:\\", L"사진", true, false},
        {L"D:\\", L"pagefile.sys", true, false}, // names of files do not hide folders
        {L"D:\\work", L"build.tmp", true, false},
        // Files hidden by name.
        {L"D:\\", L"pagefile.sys", false, true},
        {L"D:\\", L"HIBERFIL.SYS", false, true},
        {L"D:\\", L"DumpStack.log.tmp", false, true},
        {L"D:\\backup", L"pagefile.sys", false, false},
        {L"D:\\backup", L"swapfile.sys", false, false},
        {L"E:\\사진\\여행", L"Thumbs.db", false, true},
        {L"C:\\Users\\kim\\Documents", L"desktop.ini", false, true},
        {L"D:\\photos", L"~$report.docx", false, true},
        {L"D:\\문서", L"~$보고서.hwp", false, true},
        {L"D:\\문서", L"~WRD0001.doc", false, true},
        {L"D:\\문서", L"~보고서.hwp", false, false},
        {L"D:\\$Recycle.Bin\\S-1-5-21-1", L"$IABC.txt", false, true},
        {L"D:\\$Recycle.Bin\\S-1-5-21-1", L"$I사진.jpg", false, true},
        {L"D:\\$Recycle.Bin\\S-1-5-21-1", L"$RABC.txt", false, false},
        {L"D:\\photos", L"$IABC.txt", false, false}, // $I only inside a recycle bin
        // Files hidden by extension, taken from the last dot.
        {L"D:\\work", L"build.tmp", false, true},
        {L"D:\\work", L"사진.TMP", false, true},
        {L"D:\\work", L"trace.etl", false, true},
        {L"D:\\Downloads", L"영화.mp4.crdownload", false, true},
        {L"D:\\work", L"archive.tmp.zip", false, false},
        {L"D:\\work", L"tmp", false, false},
        {L"D:\\work", L"report.docx", false, false},
        {L"E:\\사진\\여행", L"바다.jpg", false, false},
    };
    for (const Case& c : cases) {
        // The cases share one EXPECT line, so without this trace a failure would not tell which
        // row it came from.
        SCOPED_TRACE(testing::Message()
                     << "folder \"" << c.folder << "\" name \"" << c.name << "\" folder " << c.isFolder);
        EXPECT_EQ(IsExcludedItem(c.folder, c.name, c.isFolder), c.expected);
    }
}

// An empty folder text, a bare drive and a lone backslash all stand for the root; short texts are
// never read past their ends.
TEST(IsExcludedItem, TreatsOddFolderTextsSafely) {
    // The rows around "$" mark where the recycle bin prefix begins to count: one character is too
    // short, while "$i" is a whole match although nothing follows it and the letter is small. In
    // the same way "." has an empty extension and stays, while ".tmp" is all extension and is
    // hidden. An empty name is not hidden, be it a file or a folder.
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        bool isFolder;
        bool expected;
    } cases[] = {
        {L"", L"pagefile.sys", false, true},
        {L"C:", L"pagefile.sys", false, true},
        {L"\\", L"pagefile.sys", false, true},
        {L"\\", L"windows", true, true},
        {L":", L"pagefile.sys", false, false}, // a leading colon is kept as text
        {L"", L"", false, false},
        {L"", L"", true, false},
        {L"C:", L"", false, false},
        {L"D:\\$Recycle.Bin\\S-1-5-21-1", L"$", false, false},
        {L"D:\\$Recycle.Bin\\S-1-5-21-1", L"$i", false, true},
        {L"D:\\work", L".", false, false},
        {L"D:\\work", L".tmp", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "folder \"" << c.folder << "\" name \"" << c.name << "\" folder " << c.isFolder);
        EXPECT_EQ(IsExcludedItem(c.folder, c.name, c.isFolder), c.expected);
    }
}

// What follows the last dot decides alone: photo.jpg.txt is a document because of txt, and
// archive.tar.gz is looked up as gz, which belongs to no category here. A dot in front counts too,
// so .psd is a photo. The match is on the whole extension, so jpgx and "mp4 " with its trailing
// space both fall to Other, as do a name without a dot, a name ending in one and an empty name.
TEST(FileCategory, GoesByTheLastExtensionInAnyCase) {
    struct Case {
        const wchar_t* name;
        int32_t expected;
    } cases[] = {
        {L"IMG.JPG", Ntfs::Category::Photo},
        {L"movie.m2ts", Ntfs::Category::Video},
        {L"보고서.HWP", Ntfs::Category::Document},
        {L"노래.Flac", Ntfs::Category::Audio},
        {L"notes", Ntfs::Category::Other},
        {L"archive.tar.gz", Ntfs::Category::Other},
        {L"photo.jpg.txt", Ntfs::Category::Document},
        {L".psd", Ntfs::Category::Photo},
        {L"name.", Ntfs::Category::Other},
        {L"clip.mp4 ", Ntfs::Category::Other},
        {L"x.jpgx", Ntfs::Category::Other},
        {L"", Ntfs::Category::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "name \"" << c.name << "\"");
        EXPECT_EQ(Ntfs::FileCategory(c.name), c.expected);
    }
}

// Every listed extension, upper-cased, lands in its own category.
TEST(FileCategory, KnowsEveryListedExtension) {
    // The check runs one way. An extension dropped from the code fails here, but one added to the
    // code goes unnoticed until it is added to this table as well.
    struct Table {
        int32_t category;
        std::vector<std::wstring> extensions;
    } tables[] = {
        {Ntfs::Category::Photo,
         {L"jpg", L"jpeg", L"png", L"gif", L"bmp", L"heic", L"heif", L"tif", L"tiff", L"webp",
          L"cr2", L"cr3",  L"nef", L"arw", L"dng", L"raf",  L"orf",  L"rw2", L"psd",  L"avif"}},
        {Ntfs::Category::Video,
         {L"mp4", L"mov", L"avi", L"mkv", L"wmv", L"m4v", L"3gp", L"mts", L"m2ts", L"flv", L"webm", L"mpg",
          L"mpeg", L"ts"}},
        {Ntfs::Category::Document,
         {L"doc", L"docx", L"xls", L"xlsx", L"ppt", L"pptx", L"hwp", L"hwpx", L"pdf", L"txt", L"rtf", L"odt",
          L"ods", L"odp", L"csv", L"cell", L"show"}},
        {Ntfs::Category::Audio,
         {L"mp3", L"wav", L"m4a", L"flac", L"aac", L"ogg", L"wma", L"aif", L"aiff", L"mid"}},
    };
    for (const Table& table : tables) {
        // The extension is taken by value because the loop below changes it, while the table is
        // const.
        for (std::wstring extension : table.extensions) {
            // Letters go up and digits stay as they are, so m2ts is looked up as M2TS and 3gp as
            // 3GP.
            for (wchar_t& ch : extension)
                ch = static_cast<wchar_t>(towupper(ch));
            SCOPED_TRACE(testing::Message() << "extension " << extension);
            // The prefix supplies the dot, so jpg is tested as file.JPG.
            EXPECT_EQ(Ntfs::FileCategory(L"file." + extension), table.category);
        }
    }
}

} // namespace
