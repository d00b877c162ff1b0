// The extra NTFS sources: the stream walks over hand-built run lists, the journal's recycle-bin
// names in the finishing, and scans of the images of tests/fixtures/make_ntfs_extra.sh, whose
// deleted files' records ntfs-3g gave to newer files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <unordered_set>

#include "engine/ntfs_scan.h"
#include "engine/scan.h"
#include "storage/entry_stream.h"
#include "storage/reference_keys.h"
#include "tests/engine/scan_fixture.h"

namespace {

using namespace testscan;

// Makes one piece of a file's run list. firstVcn is the stream cluster at which the piece starts,
// so a test can list the pieces out of order and leave it to JoinExtents to put them in place.
Ntfs::DataExtent Extent(uint64_t firstVcn, std::vector<Ntfs::Run> runs) {
    Ntfs::DataExtent extent;
    extent.firstVcn = firstVcn;
    extent.runs = std::move(runs);
    return extent;
}

// A run that is left out still uses up its share of the stream's cluster numbers. If it did not,
// every later stretch would be read as an earlier part of the stream than it is.
TEST(StretchesOnVolume, TakesTheRunsOnTheVolumeAndCountsTheOthersInTheVcns) {
    const uint64_t clusters = 1000;
    // Each run is a first cluster and a length, and the VCN of a run is the sum of all the lengths
    // before it, whatever became of those runs.
    std::vector<Ntfs::Run> runs = {
        {100, 10},              // VCN 0
        {-1, 50},               // sparse: VCN 10-59
        {200, 0},               // empty
        {300, 20},              // VCN 60
        {Ntfs::kMissingRun, 5}, // a lost piece: VCN 80-84
        {990, 10},              // ends exactly at the volume's last cluster: left out
        {995, 10},              // past the volume
        {0, 1000},              // as long as the volume
        {500, 5},               // VCN 1105
    };
    // A stretch is first cluster, length, VCN. The last VCN adds up as 10 + 50 + 0 + 20 + 5 + 10 +
    // 10 + 1000 = 1105, so the sparse, missing and out-of-range runs all count.
    std::vector<Ntfs::StreamStretch> expected = {{100, 10, 0}, {300, 20, 60}, {500, 5, 1105}};
    EXPECT_EQ(Ntfs::StretchesOnVolume(runs, clusters), expected);
}

// The stream's end holds the newest records, so whatever exceeds the budget is dropped from the
// front. Dropping part of a stretch moves its first cluster and its VCN forward by the same
// amount, which keeps each cluster tied to its place in the stream.
TEST(KeepNewestClusters, AJournalPastTheBudgetIsReadFromItsNewestPartOnly) {
    // 4 KiB clusters: the 128 MiB budget is 32,768 clusters.
    const uint64_t budget = 134217728 / 4096;
    // The amount dropped is the total less 32,768. One run of 40,000 loses 7,232 clusters. The
    // three runs of 60,000 lose 27,232: the whole first run of 10,000 and 17,232 of the second,
    // which keeps 12,768. In the boundary case the total is 42,768, so exactly the first run goes
    // and no stretch of length 0 is left behind.
    struct Case {
        const char* what;
        std::vector<Ntfs::StreamStretch> stretches;
        std::vector<Ntfs::StreamStretch> kept;
        uint64_t keptClusters;
    } cases[] = {
        {"smaller than the budget",
         {{100, 1000, 0}, {5000, 2000, 1000}},
         {{100, 1000, 0}, {5000, 2000, 1000}},
         3000},
        {"exactly the budget", {{100, 32768, 0}}, {{100, 32768, 0}}, budget},
        {"one run straddling the cut: read from the cut",
         {{100, 40000, 0}},
         {{100 + 7232, 32768, 7232}},
         budget},
        {"the cut inside the middle run",
         {{1000, 10000, 0}, {20000, 30000, 10000}, {60000, 20000, 40000}},
         {{20000 + 17232, 12768, 10000 + 17232}, {60000, 20000, 40000}},
         budget},
        {"the cut at a run boundary",
         {{1000, 10000, 0}, {20000, 12768, 10000}, {60000, 20000, 22768}},
         {{20000, 12768, 10000}, {60000, 20000, 22768}},
         budget},
        {"nothing", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // KeepNewestClusters trims the list in place and returns how many clusters remain, so it
        // works on a copy and the case's own input stays as written.
        std::vector<Ntfs::StreamStretch> stretches = c.stretches;
        EXPECT_EQ(Ntfs::KeepNewestClusters(stretches, budget), c.keptClusters);
        EXPECT_EQ(stretches, c.kept);
    }
}

// The budget is measured in clusters that are really on the volume, while the VCNs also count the
// sparse front. The two must not be mixed, or a long deallocated front would use up the budget.
TEST(KeepNewestClusters, ASparseJournalFromItsExtents) {
    // A journal as the system keeps it: its old front deallocated (sparse), then 40,000 clusters in
    // two extents. The newest 32,768 of them are the last ones of the stream.
    std::vector<Ntfs::DataExtent> extents = {Extent(25000, {{70000, 15000}}),
                                             Extent(0, {{-1, 10000}, {50000, 15000}})};
    std::vector<Ntfs::StreamStretch> stretches = Ntfs::StretchesOnVolume(Ntfs::JoinExtents(extents), 1000000);
    // The two real runs make 30,000 clusters, which is under this budget, so both stay whole and
    // only the sparse part is missing from the result.
    EXPECT_EQ(Ntfs::KeepNewestClusters(stretches, 32768), 30000u);
    EXPECT_EQ(stretches, (std::vector<Ntfs::StreamStretch>{{50000, 15000, 10000}, {70000, 15000, 25000}}));
    std::vector<Ntfs::StreamStretch> shorter = Ntfs::StretchesOnVolume(Ntfs::JoinExtents(extents), 1000000);
    // With 20,000 allowed, 10,000 must go. They come off the older run, which then starts at
    // cluster 60,000 and VCN 20,000 with 5,000 clusters left; the newer run of 15,000 is
    // untouched.
    EXPECT_EQ(Ntfs::KeepNewestClusters(shorter, 20000), 20000u);
    EXPECT_EQ(shorter,
              (std::vector<Ntfs::StreamStretch>{{50000 + 10000, 5000, 20000}, {70000, 15000, 25000}}));
}

// Differs from the 1 that the entry starts with in recordChanged, so a test can tell whether the
// journal's time was taken over.
constexpr uint64_t kRenameTime = 133480000500000000ull;

// One file in the recycle bin, held in record 300 with sequence 8 under folder 90, together with
// the journal renames and the folder table that the restoring step works on. The original folder
// is 60 with sequence 2, so each restored field has a value that differs from its start.
struct Recycled {
    Recycled() {
        Ntfs::Entry entry;
        entry.recordNumber = 300;
        entry.sequence = 8;
        entry.name = L"$R1A2B3C.docx";
        entry.parentRecord = 90;
        entry.parentSequence = 1;
        entry.recordChanged = 1;
        entries.push_back(entry);
    }
    // Files the rename under record 300 and the given sequence, which need not be the entry's own
    // 8. A second call with the same sequence replaces the first.
    void Rename(uint16_t sequence, const wchar_t* newName, const wchar_t* oldName = L"보고서.docx") {
        Ntfs::UsnName rename;
        // An NTFS file reference keeps the record number in its low 48 bits and the sequence in
        // the top 16, so this is record 60, sequence 2.
        rename.parentReference = 60 | 2ull << 48;
        rename.time = kRenameTime;
        rename.name = oldName;
        rename.newName = newName;
        renames[Ntfs::ReferenceKey(300, sequence)] = rename;
    }
    // Changes entries and folders in place and returns the number of entries that got their names
    // back.
    uint64_t Restore() { return Ntfs::RestoreJournalRecycleNames(entries, renames, folders); }
    std::vector<Ntfs::Entry> entries;
    std::unordered_map<uint64_t, Ntfs::UsnName> renames;
    Ntfs::FolderMap folders;
};

// A rename belongs to the entry only if the sequence fits and its new name is the name the entry
// has now. NTFS raises a record's sequence when the record is freed, so an entry with 8 can match
// a rename logged under 8 or 7, but 6 means that another file had the record in between.
TEST(RestoreJournalRecycleNames, ARecycleBinFileGetsItsNameFolderAndTimeBack) {
    struct Case {
        const char* what;
        uint16_t journalSequence;
        const wchar_t* newName;
        const wchar_t* entryName;
        bool restoredBefore;
        // Names are compared without regard to case. The name of 6 characters is refused although
        // it equals the entry's name, so equality alone is not enough: the name must also have the
        // form of a recycle-bin name. The last case keeps an earlier restoration from being
        // replaced by the journal's.
        bool restored;
    } cases[] = {
        {"the same sequence", 8, L"$R1A2B3C.docx", L"$R1A2B3C.docx", false, true},
        {"deleted after the rename: one higher", 7, L"$R1A2B3C.docx", L"$R1A2B3C.docx", false, true},
        {"two higher", 6, L"$R1A2B3C.docx", L"$R1A2B3C.docx", false, false},
        {"the name in another case", 8, L"$r1a2b3c.DOCX", L"$R1A2B3C.docx", false, true},
        {"another $R name", 8, L"$R999999.docx", L"$R1A2B3C.docx", false, false},
        {"a $R name of 6 characters", 8, L"$RABCD", L"$RABCD", false, false},
        {"not a $R name", 8, L"보고서 (2).docx", L"보고서 (2).docx", false, false},
        {"restored by its $I record already", 8, L"$R1A2B3C.docx", L"$R1A2B3C.docx", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recycled bin;
        bin.entries[0].name = c.entryName;
        bin.entries[0].recycleNameRestored = c.restoredBefore;
        bin.Rename(c.journalSequence, c.newName);
        EXPECT_EQ(bin.Restore(), c.restored ? 1u : 0u);
        const Ntfs::Entry& e = bin.entries[0];
        if (c.restored) {
            EXPECT_EQ(e.name, L"보고서.docx");
            EXPECT_EQ(e.parentRecord, 60u);
            EXPECT_EQ(e.parentSequence, 2u);
            EXPECT_EQ(e.recordChanged, kRenameTime);
            EXPECT_TRUE(e.recycleNameRestored);
        } else {
            EXPECT_EQ(e.name, c.entryName);
            EXPECT_EQ(e.parentRecord, 90u);
            EXPECT_EQ(e.recordChanged, 1u);
            EXPECT_EQ(e.recycleNameRestored, c.restoredBefore);
        }
    }
}

// Restoring a folder's entry alone would leave the files inside it with a path through the $R
// name. The folder table is therefore changed too, but only if its slot still belongs to the same
// folder.
TEST(RestoreJournalRecycleNames, ARestoredFolderIsRenamedInTheFolderTable) {
    // The entry has sequence 8 and is restored both times. Only the table's slot differs: 8 is the
    // same folder and takes the new name and parent, while 9 is a later user of record 300 and
    // must keep its own.
    for (uint16_t tableSequence : {8, 9}) {
        SCOPED_TRACE(tableSequence);
        Recycled bin;
        bin.entries[0].isFolder = true;
        bin.entries[0].name = L"$RQ8ZP1A";
        bin.Rename(8, L"$RQ8ZP1A", L"사진 모음");
        bin.folders[300] = {90, 1, tableSequence, false, L"$RQ8ZP1A"};
        EXPECT_EQ(bin.Restore(), 1u);
        const Ntfs::IndexName& folder = bin.folders[300];
        if (tableSequence == 8) {
            EXPECT_EQ(folder.name, L"사진 모음");
            EXPECT_EQ(folder.parentRecord, 60u);
            EXPECT_EQ(folder.parentSequence, 2u);
        } else {
            EXPECT_EQ(folder.name, L"$RQ8ZP1A"); // another folder that had the record
            EXPECT_EQ(folder.parentRecord, 90u);
        }
    }
}

// A scan's tables as the walk leaves them, for the last steps of the extra sources.
struct WalkedScan {
    WalkedScan() {
        scan.state = std::make_shared<Ntfs::ScanState>();
        scan.tables.recordState.assign(100, 0);
        scan.tables.recordSequence.assign(100, 0);
    }
    // State 0 is a deleted record, 1 one in use and 2 one that was not read. entryMade says that
    // the walk listed the deleted record, which is kept apart from the state because a nameless
    // record is deleted but gives no entry. The record number must be below 100, the size of both
    // tables.
    void Record(uint64_t record, uint8_t state, uint16_t sequence, bool entryMade = false) {
        scan.tables.recordState[record] = state;
        scan.tables.recordSequence[record] = sequence;
        if (entryMade)
            scan.tables.deletedRecords.insert(record);
    }
    std::vector<Ntfs::Entry>& Entries() { return scan.state->entries; }
    Ntfs::NtfsScan scan;
    // The references that the extra sources have added so far. One set is passed to each step in
    // turn, so a later source can skip what an earlier one has added.
    std::unordered_set<uint64_t> addedKeys;
};

// A name left in an index block, with its parent at record 30, sequence 2. The size is 5000 for
// folders as well, so that a test can see it being cleared for them.
Ntfs::SlackName Slack(const wchar_t* name, bool folder = false) {
    Ntfs::SlackName found;
    found.parentRecord = 30;
    found.parentSequence = 2;
    found.isFolder = folder;
    found.size = 5000;
    found.modified = 133480000000000000ull;
    found.name = name;
    return found;
}

// A file record as found in the log: marked in use, as it was when logged, under the same parent
// as Slack gives. A file carries two bytes of resident data, so its content needs no clusters; a
// folder has no data.
Ntfs::LogCopy Copy(uint64_t record, uint16_t sequence, const wchar_t* name, bool folder = false) {
    Ntfs::LogCopy copy;
    copy.rank = folder ? 2 : 3;
    copy.recordNumber = record;
    copy.record.inUse = true;
    copy.record.isDirectory = folder;
    copy.record.sequence = sequence;
    copy.record.hasFileName = true;
    copy.record.name = name;
    copy.record.parentReference = 30 | 2ull << 48;
    copy.record.hasData = !folder;
    copy.record.dataResident = !folder;
    copy.record.residentData = {'a', 'b'};
    return copy;
}

// A name is skipped when the walk already stands for the same file. A record in use does so only
// at its exact sequence. A deleted and listed one does so at its own sequence and at the one
// before, because deleting raised it: a name with 4 is the entry with 5, but not the one with 6.
TEST(AddSlackNames, NamesOfReferencesTheWalkRepresentsAreNotAdded) {
    struct Case {
        const char* what;
        uint8_t state;
        uint16_t recordSequence;
        bool entryMade;
        uint16_t nameSequence;
        bool added;
    } cases[] = {
        {"in use, the same sequence: the live file", 1, 4, false, 4, false},
        {"in use, another sequence: the record was reused", 1, 5, false, 4, true},
        {"deleted and listed, the same sequence", 0, 4, true, 4, false},
        {"deleted and listed, its sequence one past the name's", 0, 5, true, 4, false},
        {"deleted and listed, a name without a sequence", 0, 5, true, 0, false},
        {"deleted and listed, two past", 0, 6, true, 4, true},
        {"deleted, no entry made of it (nameless)", 0, 4, false, 4, true},
        {"not read", 2, 4, false, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WalkedScan walked;
        walked.Record(50, c.state, c.recordSequence, c.entryMade);
        // The key joins the record number and the sequence, so names of successive users of record
        // 50 stay apart. A sequence of 0 means that the name came without one; the listed entry is
        // then taken as its file, which avoids a doubtful duplicate.
        std::unordered_map<uint64_t, Ntfs::SlackName> names{
            {Ntfs::ReferenceKey(50, c.nameSequence), Slack(L"a.txt")}};
        Ntfs::AddSlackNames(walked.scan, names, walked.addedKeys);
        ASSERT_EQ(walked.Entries().size(), c.added ? 1u : 0u);
        EXPECT_EQ(walked.scan.extra.slackNewFiles, c.added ? 1u : 0u);
        if (!c.added)
            continue;
        const Ntfs::Entry& e = walked.Entries()[0];
        EXPECT_EQ(e.recordNumber, 50u);
        EXPECT_EQ(e.sequence, c.nameSequence);
        EXPECT_EQ(e.parentRecord, 30u);
        EXPECT_EQ(e.parentSequence, 2u);
        EXPECT_EQ(e.name, L"a.txt");
        EXPECT_EQ(e.size, 5000u);
        EXPECT_EQ(e.origin, Ntfs::EntryOrigin::IndexName);
        EXPECT_TRUE(e.runs.empty());
        // An index holds a file's name, size and times but not where its data lies, so without
        // runs there is nothing to compare with the clusters in use.
        EXPECT_EQ(Ntfs::OverwriteRating(e, {}, 1000, 4096), Ntfs::Rating::NoLocation);
    }
}

// A lost folder serves twice: as an entry of its own in the list, and as a name in
// lostFolderNames, through which the paths of its former contents are built.
TEST(AddSlackNames, AFolderNameNamesItsPlaceForThePathsOfWhatWasInIt) {
    WalkedScan walked;
    std::unordered_map<uint64_t, Ntfs::SlackName> names{{Ntfs::ReferenceKey(60, 3), Slack(L"옛 폴더", true)},
                                                        {Ntfs::ReferenceKey(61, 1), Slack(L"b.txt")}};
    Ntfs::AddSlackNames(walked.scan, names, walked.addedKeys);
    EXPECT_EQ(walked.scan.extra.slackNewFolders, 1u);
    EXPECT_EQ(walked.scan.extra.slackNewFiles, 1u);
    ASSERT_EQ(walked.Entries().size(), 2u);
    // The names come from an unordered map, which promises no order, so the fixed place of the
    // folder is the work of AddSlackNames.
    EXPECT_TRUE(walked.Entries()[0].isFolder); // folders first
    EXPECT_EQ(walked.Entries()[0].size, 0u);
    const Ntfs::FolderMap& lost = walked.scan.extra.lostFolderNames;
    ASSERT_EQ(lost.count(Ntfs::ReferenceKey(60, 3)), 1u);
    const Ntfs::IndexName& folder = lost.at(Ntfs::ReferenceKey(60, 3));
    EXPECT_EQ(folder.name, L"옛 폴더");
    EXPECT_EQ(folder.parentRecord, 30u);
    EXPECT_EQ(folder.parentSequence, 2u);
    EXPECT_EQ(folder.sequence, 3u);
    EXPECT_FALSE(folder.inUse);
    // The folder table is empty, so record 60 can be named only from the lost names. Its parent,
    // record 30, is in neither, and the path falls back to the unknown place under the root.
    EXPECT_EQ(Ntfs::EntryPath({}, L"W:\\", 60, 3, &lost), L"W:\\(알 수 없는 위치)\\옛 폴더");
}

// The log must be handled before the slack. Both sources know reference 50/4, and the one handled
// first adds it to addedKeys; a log copy brings the content along, while a slack name would leave
// an entry without data.
TEST(AddLogCopies, ARecordInTheLogAndInTheSlackIsAddedOnceAsTheLogCopy) {
    WalkedScan walked;
    walked.Record(50, 1, 5); // reused by another file
    std::unordered_map<uint64_t, Ntfs::LogCopy> copies{{Ntfs::ReferenceKey(50, 4), Copy(50, 4, L"사본.bin")}};
    std::unordered_map<uint64_t, Ntfs::SlackName> names{{Ntfs::ReferenceKey(50, 4), Slack(L"사본.bin")}};
    Ntfs::AddLogCopies(walked.scan, copies, walked.addedKeys);
    Ntfs::AddSlackNames(walked.scan, names, walked.addedKeys);
    ASSERT_EQ(walked.Entries().size(), 1u);
    EXPECT_EQ(walked.Entries()[0].origin, Ntfs::EntryOrigin::LogFileCopy);
    EXPECT_TRUE(walked.Entries()[0].resident);
    EXPECT_EQ(walked.scan.extra.logNewFiles, 1u);
    EXPECT_EQ(walked.scan.extra.slackNewFiles, 0u);
}

// Log copies are matched by the same sequence rule as slack names: 50/4 is the live file itself,
// 51/4 is the entry deleted as 5, and 52/8 is unknown because the record has moved on to 9. The
// first two raise only their counters.
TEST(AddLogCopies, CopiesOfRecordsTheWalkKnowsAreCountedNotAdded) {
    WalkedScan walked;
    walked.Record(50, 1, 4);       // live now
    walked.Record(51, 0, 5, true); // deleted, and listed by the walk
    walked.Record(52, 1, 9);       // reused: the copy's folder is gone
    std::unordered_map<uint64_t, Ntfs::LogCopy> copies{
        {Ntfs::ReferenceKey(50, 4), Copy(50, 4, L"live")},
        {Ntfs::ReferenceKey(51, 4), Copy(51, 4, L"listed")},
        {Ntfs::ReferenceKey(52, 8), Copy(52, 8, L"폴더", true)}};
    Ntfs::AddLogCopies(walked.scan, copies, walked.addedKeys);
    const Ntfs::ExtraSourceResults& x = walked.scan.extra;
    EXPECT_EQ(x.logCopiesLive, 1u);
    EXPECT_EQ(x.logCopiesKnown, 1u);
    EXPECT_EQ(x.logNewFiles, 0u);
    EXPECT_EQ(x.logNewFolders, 1u);
    ASSERT_EQ(walked.Entries().size(), 1u);
    EXPECT_EQ(walked.Entries()[0].name, L"폴더");
    // A folder from the log is also entered among the lost names under its old sequence 8, not the
    // 9 that its record has now, since its former files refer to it by 8.
    ASSERT_EQ(x.lostFolderNames.count(Ntfs::ReferenceKey(52, 8)), 1u);
    EXPECT_EQ(x.lostFolderNames.at(Ntfs::ReferenceKey(52, 8)).parentRecord, 30u);
}

// A name from the change journal. newName stays empty for a plain folder name and is given only
// for a rename into the recycle bin.
Ntfs::UsnName Usn(const wchar_t* name, uint64_t parent, const wchar_t* newName = L"") {
    Ntfs::UsnName found;
    found.parentReference = parent;
    found.time = 133480000000000000ull;
    found.name = name;
    found.newName = newName;
    return found;
}

// The journal only fills gaps in the lost names. It is the last source for them, so a name already
// there wins, and it makes no entries of its own.
TEST(AddJournalFolders, NamesFoldersGoneFromTheTableUnlessANameIsThereAlready) {
    WalkedScan walked;
    walked.Record(70, 1, 3); // live
    Ntfs::UsnContext context;
    // Record 5 with sequence 5 is the volume's root folder.
    context.usnFolders[Ntfs::ReferenceKey(70, 3)] = Usn(L"live", 5 | 5ull << 48);
    context.usnFolders[Ntfs::ReferenceKey(71, 2)] = Usn(L"gone", 40 | 7ull << 48);
    context.usnFolders[Ntfs::ReferenceKey(72, 2)] = Usn(L"journal name", 5 | 5ull << 48);
    // Stands for what the log step left behind. The journal's name for 72/2 must neither replace
    // it nor be counted.
    walked.scan.extra.lostFolderNames[Ntfs::ReferenceKey(72, 2)] = {5, 5, 2, false, L"log name"};
    // A folder moved into the bin: its rename gives back where it was, in whatever case.
    context.usnFolders[Ntfs::ReferenceKey(73, 1)] = Usn(L"$RQ8ZP1A", 90 | 1ull << 48);
    context.recycleRenames[Ntfs::ReferenceKey(73, 1)] = Usn(L"사진 모음", 40 | 7ull << 48, L"$rq8zp1a");
    // A rename to another $R name is not this folder's.
    context.usnFolders[Ntfs::ReferenceKey(74, 1)] = Usn(L"$RAAAAAA", 90 | 1ull << 48);
    context.recycleRenames[Ntfs::ReferenceKey(74, 1)] = Usn(L"문서", 40 | 7ull << 48, L"$RBBBBBB");
    Ntfs::AddJournalFolders(walked.scan, context);
    const Ntfs::FolderMap& lost = walked.scan.extra.lostFolderNames;
    // The three are 71, 73 and 74. Folder 70 is live at the same sequence, and 72 had its name
    // already.
    EXPECT_EQ(walked.scan.extra.journalFolderNames, 3u);
    EXPECT_TRUE(walked.Entries().empty());
    EXPECT_EQ(lost.count(Ntfs::ReferenceKey(70, 3)), 0u);
    ASSERT_EQ(lost.count(Ntfs::ReferenceKey(71, 2)), 1u);
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(71, 2)).name, L"gone");
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(71, 2)).parentRecord, 40u);
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(71, 2)).parentSequence, 7u);
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(71, 2)).sequence, 2u);
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(72, 2)).name, L"log name");
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(73, 1)).name, L"사진 모음");
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(73, 1)).parentRecord, 40u);
    // The rename recorded for 74/1 leads to a different $R name, so the folder keeps the name and
    // the parent that the journal gave for it directly.
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(74, 1)).name, L"$RAAAAAA");
    EXPECT_EQ(lost.at(Ntfs::ReferenceKey(74, 1)).parentRecord, 90u);
}

// --- scans of the fixture images --------------------------------------------------------------

std::wstring ReportLine(const std::wstring& log, const std::wstring& start) {
    size_t at = log.find(L"\r\n" + start);
    if (at == std::wstring::npos)
        return {};
    size_t end = log.find(L"\r\n", at + 2);
    // Counting from at rather than at + 2 makes the length two greater, which takes in the closing
    // line break. Without one, end is npos and substr stops at the end of the log.
    return log.substr(at + 2, end - at);
}

// Recovers an entry into memory by appending each piece as it is delivered. The outcome comes back
// through result, because an incomplete recovery can still have produced bytes.
std::vector<uint8_t> Stream(Ntfs::Volume& volume, const Ntfs::Entry& entry, int32_t& result) {
    std::vector<uint8_t> bytes;
    Ntfs::RecoverState progress;
    result = Ntfs::StreamEntry(
        volume, entry,
        [&bytes](const uint8_t* data, uint32_t length) {
            bytes.insert(bytes.end(), data, data + length);
            return true;
        },
        progress, Ntfs::StopToken(), ~0ull);
    return bytes;
}

// A multimap keeps entries that share a path, so a count of 1 proves that a file was not listed
// twice. The pointers lead into state.entries and hold only while the state lives and its list is
// not changed.
std::multimap<std::wstring, const Ntfs::Entry*> ByPath(const Ntfs::ScanState& state) {
    std::multimap<std::wstring, const Ntfs::Entry*> byPath;
    for (const Ntfs::Entry& entry : state.entries)
        byPath.emplace(FullPath(entry), &entry);
    return byPath;
}

std::wstring LongName(const wchar_t* number) {
    return std::wstring(L"긴 이름 목록 ") + number +
           L" - 아주 긴 파일 이름이 여기에 이어집니다 그리고 더 길게 이어집니다.txt";
}

// Drive W: is scanned once for the whole suite and the tests share the result. They must only read
// it, since a change would reach the tests that run after.
class ReusedRecordsScan : public testing::Test {
protected:
    static void SetUpTestSuite() { state = RunScan(L"W:\\"); }
    static void TearDownTestSuite() { state.reset(); }
    static std::shared_ptr<Ntfs::ScanState> state;
};
std::shared_ptr<Ntfs::ScanState> ReusedRecordsScan::state;

// The numbers of the long-named files whose names survive only in the slack. One test requires
// exactly these to be listed and another uses them to tell the live files apart, so the list has
// to agree with the image.
const wchar_t* const kLostNumbers[] = {L"05", L"12", L"18", L"23", L"30", L"37", L"41", L"48", L"52", L"59"};

TEST_F(ReusedRecordsScan, EachLostNameAppearsOnceInItsFolderAsNameOnly) {
    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    auto byPath = ByPath(*state);
    for (const wchar_t* number : kLostNumbers) {
        std::wstring path = L"W:\\긴 이름\\" + LongName(number);
        SCOPED_TRACE(testing::PrintToString(path));
        ASSERT_EQ(byPath.count(path), 1u);
        const Ntfs::Entry& entry = *byPath.find(path)->second;
        EXPECT_EQ(entry.origin, Ntfs::EntryOrigin::IndexName);
        EXPECT_EQ(entry.rating, Ntfs::Rating::NoLocation);
        EXPECT_FALSE(entry.isFolder);
        EXPECT_TRUE(entry.runs.empty());
        // The size comes from the index alone. In UTF-8 the two Hangul letters take 3 bytes each,
        // and the space, two digits and line feed one each: 6 + 1 + 2 + 1 = 10.
        EXPECT_EQ(entry.size, 10u); // "본문 NN\n"
        EXPECT_NE(entry.modified, 0u);
    }
}

// Two sources work together here: the walk finds the files' own records, and the slack supplies
// the name of the folder whose record was reused. Without the slack name the files would still be
// found, but not under this path.
TEST_F(ReusedRecordsScan, ALostFolderNameGivesItsFilesTheirPath) {
    auto byPath = ByPath(*state);
    ASSERT_EQ(byPath.count(L"W:\\긴 이름\\옛 폴더"), 1u);
    const Ntfs::Entry& folder = *byPath.find(L"W:\\긴 이름\\옛 폴더")->second;
    EXPECT_TRUE(folder.isFolder);
    EXPECT_EQ(folder.origin, Ntfs::EntryOrigin::IndexName);
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenVolume(L"W:\\", error));
    for (const wchar_t* name : {L"안쪽 하나.txt", L"안쪽 둘.txt"}) {
        std::wstring path = std::wstring(L"W:\\긴 이름\\옛 폴더\\") + name;
        SCOPED_TRACE(testing::PrintToString(path));
        ASSERT_EQ(byPath.count(path), 1u);
        const Ntfs::Entry& entry = *byPath.find(path)->second;
        EXPECT_EQ(entry.origin, Ntfs::EntryOrigin::Structure); // the walk found its record
        int32_t result = 0;
        std::vector<uint8_t> bytes = Stream(volume, entry, result);
        // The wstring makes this a comparison of the text; two plain pointers would be compared by
        // address.
        std::string expected = name == std::wstring(L"안쪽 하나.txt") ? "하나\n" : "둘\n";
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    }
}

// The deleted folder's record still leads to its index blocks, and these name all fifteen files
// although the files' own records have been given away.
TEST_F(ReusedRecordsScan, ADeletedFoldersBlocksGiveTheNamesOfAllItsFiles) {
    auto byPath = ByPath(*state);
    ASSERT_EQ(byPath.count(L"W:\\지운 목록"), 1u);
    const Ntfs::Entry& folder = *byPath.find(L"W:\\지운 목록")->second;
    EXPECT_TRUE(folder.isFolder);
    EXPECT_EQ(folder.origin, Ntfs::EntryOrigin::Structure); // its own record is still there
    for (int i = 1; i <= 15; ++i) {
        // Two digits and the closing zero, so 7 gives "07" and 12 gives "12", as the names in the
        // image are written.
        wchar_t number[3] = {static_cast<wchar_t>(L'0' + i / 10), static_cast<wchar_t>(L'0' + i % 10), 0};
        std::wstring path = std::wstring(L"W:\\지운 목록\\지운 목록 파일 ") + number +
                            L" - 여기에 더 긴 설명이 이어집니다.txt";
        SCOPED_TRACE(testing::PrintToString(path));
        ASSERT_EQ(byPath.count(path), 1u);
        const Ntfs::Entry& entry = *byPath.find(path)->second;
        EXPECT_EQ(entry.origin, Ntfs::EntryOrigin::IndexName);
        EXPECT_EQ(entry.rating, Ntfs::Rating::NoLocation);
        // Their records hold the live 임시 NN\새 파일.txt now.
        EXPECT_FALSE(byPath.count(std::wstring(L"W:\\임시 ") + number + L"\\새 파일.txt"));
    }
}

// Index blocks also hold the names of live files, and old copies of those names remain in the
// slack. Each such name has to be recognised by its reference and left out: fifty of the sixty
// long names, the eleven new files and the folder itself.
TEST_F(ReusedRecordsScan, NoLiveFileIsListed) {
    std::set<std::wstring> lost;
    for (const wchar_t* number : kLostNumbers)
        lost.insert(LongName(number));
    std::set<std::wstring> listed;
    for (const Ntfs::Entry& entry : state->entries)
        listed.insert(FullPath(entry));
    for (int i = 1; i <= 60; ++i) {
        wchar_t number[3] = {static_cast<wchar_t>(L'0' + i / 10), static_cast<wchar_t>(L'0' + i % 10), 0};
        if (!lost.count(LongName(number))) {
            EXPECT_FALSE(listed.count(L"W:\\긴 이름\\" + LongName(number))) << i;
        }
    }
    for (int i = 1; i <= 11; ++i)
        EXPECT_FALSE(listed.count(L"W:\\긴 이름\\새 파일 " + std::to_wstring(i) + L".txt")) << i;
    EXPECT_FALSE(listed.count(L"W:\\긴 이름"));
}

TEST_F(ReusedRecordsScan, TheReportCountsTheNamesFromTheSlack) {
    std::wstring line = ReportLine(state->log, L"폴더 색인 블록 ");
    ASSERT_FALSE(line.empty()) << testing::PrintToString(state->log);
    // The ten lost names of 긴 이름 and the fifteen of the deleted folder; the folder 옛 폴더.
    const std::wstring tail = L" → 새로 찾은 파일 25 (데이터 위치 없음), 폴더 1\r\n";
    // Has to stop the test here, because a shorter line would make the subtraction below wrap
    // round and substr throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << testing::PrintToString(line);
    // Six blocks of the long-named folder and the deleted folder's at least, and the lost names
    // among the live ones' copies.
    unsigned blocks = 0, names = 0;
    // Both numbers depend on how the blocks were filled, so they are only held to a lower bound.
    // The 26 names are the 25 files and the one folder that the end of the line reports.
    EXPECT_EQ(swscanf(line.c_str(), L"폴더 색인 블록 %u, 남은 이름 %u", &blocks, &names), 2);
    EXPECT_GE(blocks, 7u);
    EXPECT_GE(names, 26u);
}

// Covers both ways in which a log copy can carry a file: by runs that point to clusters still
// intact, and by data held in the record itself. Good is expected for both, and the bytes are
// compared with the saved originals.
TEST(LogFileCopies, ACopyWithIntactClustersRecoversByteForByte) {
    auto state = RunScan(L"X:\\");
    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    auto byPath = ByPath(*state);
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenVolume(L"X:\\", error));
    struct Case {
        const wchar_t* name;
        bool resident;
    } cases[] = {
        {L"사본 파일.bin", false},  // the copy with runs, though a runless one came first
        {L"이어진 사본.txt", true}, // its copy ran on into the next page
    };
    for (const Case& c : cases) {
        std::wstring path = std::wstring(L"X:\\기록\\") + c.name;
        SCOPED_TRACE(testing::PrintToString(path));
        ASSERT_EQ(byPath.count(path), 1u);
        const Ntfs::Entry& entry = *byPath.find(path)->second;
        EXPECT_EQ(entry.origin, Ntfs::EntryOrigin::LogFileCopy);
        EXPECT_EQ(entry.resident, c.resident);
        EXPECT_EQ(entry.rating, Ntfs::Rating::Good);
        int32_t result = 0;
        std::vector<uint8_t> bytes = Stream(volume, entry, result);
        EXPECT_EQ(result, Ntfs::CopyResult::Complete);
        EXPECT_TRUE(bytes == ReadFile(testfixtures::FixturePath("extra_log.files") + L"\\기록\\" + c.name));
    }
    // Its copy ran on into a page without log records.
    EXPECT_EQ(byPath.count(L"X:\\기록\\잘린 사본.bin"), 0u);
    EXPECT_EQ(
        ReportLine(state->log, L"$LogFile 쪽 "),
        L"$LogFile 쪽 5, 레코드 사본 3 (서로 다른 레코드 기준 지금 살아 있는 파일 0, MFT 에서 이미 찾은 것 "
        L"0) → 새로 찾은 파일 2, 폴더 0\r\n");
}

// Reserves the address space in 64 MiB pieces until none is left, so that while it lives no
// allocation of 64 MiB or more can succeed; smaller ones still fit in what lies between.
class AddressSpaceHog {
public:
    AddressSpaceHog() {
        // The pieces are reserved but not committed, so they use up addresses and not memory. The
        // loop ends when no free range is large enough for another piece.
        while (void* piece = VirtualAlloc(nullptr, kPiece, MEM_RESERVE, PAGE_NOACCESS))
            pieces.push_back(piece);
    }
    ~AddressSpaceHog() {
        for (void* piece : pieces)
            VirtualFree(piece, 0, MEM_RELEASE);
    }
    // A copy would release the same pieces a second time.
    AddressSpaceHog(const AddressSpaceHog&) = delete;
    AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;

private:
    static constexpr SIZE_T kPiece = 64 << 20;
    std::vector<void*> pieces;
};

// The nothrow form of new gives null where the usual one would throw. The block is freed on
// return, so asking takes no room away from the scan that follows.
bool CanAllocate(size_t bytes) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
    return block != nullptr;
}

// The source scan alone, on this thread: the later stages start threads, whose stacks a full
// address space may not have room for.
std::shared_ptr<Ntfs::ScanState> ScanSource(const wchar_t* drive) {
    auto state = std::make_shared<Ntfs::ScanState>();
    state->sourcePath = drive;
    Ntfs::ScanImpl(state, Ntfs::StopToken());
    return state;
}

size_t CountOrigin(const Ntfs::ScanState& state, uint8_t origin) {
    return std::count_if(state.entries.begin(), state.entries.end(),
                         [origin](const Ntfs::Entry& entry) { return entry.origin == origin; });
}

// The same drive is scanned twice, with room and without, and the first result is the measure for
// the second. A failed allocation for the log must cost only the log's finds and must neither end
// the scan nor set its message.
TEST(LogFileCopies, ALogThatCannotBeHeldInMemoryLeavesOnlyThatSourceEmpty) {
    // $LogFile's data size says 256 MiB, the most the scan holds; past its 2 MiB of clusters the
    // log reads as zeros, so with room enough the copies of drive X: are found.
    auto roomy = ScanSource(L"U:\\");
    ASSERT_TRUE(roomy->message.empty()) << testing::PrintToString(roomy->message);
    // The prefix is 12 characters long. If the line is missing, substr on the empty string gives
    // an empty string, so the check fails without throwing.
    EXPECT_EQ(ReportLine(roomy->log, L"$LogFile 쪽 ").substr(0, 12), L"$LogFile 쪽 5");
    EXPECT_EQ(CountOrigin(*roomy, Ntfs::EntryOrigin::LogFileCopy), 2u);

    // Declared outside the block so that the result outlives the hog. The address space is free
    // again before the comparisons below, and also if one of the two checks inside the block ends
    // the test.
    std::shared_ptr<Ntfs::ScanState> starved;
    {
        AddressSpaceHog hog;
        // These two checks establish the situation that the test relies on: the whole log cannot
        // be held, while the smaller buffers that the rest of the scan needs still can.
        ASSERT_FALSE(CanAllocate(256u << 20));
        ASSERT_TRUE(CanAllocate(2u << 20));
        starved = ScanSource(L"U:\\");
    }
    ASSERT_TRUE(starved->message.empty()) << testing::PrintToString(starved->message);
    EXPECT_EQ(
        ReportLine(starved->log, L"$LogFile 쪽 "),
        L"$LogFile 쪽 0, 레코드 사본 0 (서로 다른 레코드 기준 지금 살아 있는 파일 0, MFT 에서 이미 찾은 것 "
        L"0) → 새로 찾은 파일 0, 폴더 0\r\n");
    EXPECT_EQ(CountOrigin(*starved, Ntfs::EntryOrigin::LogFileCopy), 0u);
    // Everything else the scan finds is still found.
    EXPECT_EQ(CountOrigin(*starved, Ntfs::EntryOrigin::Structure),
              CountOrigin(*roomy, Ntfs::EntryOrigin::Structure));
    EXPECT_EQ(ReportLine(starved->log, L"폴더 색인 블록 "), ReportLine(roomy->log, L"폴더 색인 블록 "));
}

// Follows the journal's two uses through a whole scan: naming a folder that has lost its record,
// and undoing the renaming of a file moved to the recycle bin.
TEST(ChangeJournal, GivesFolderNamesAndRecycleBinNamesBack) {
    auto state = RunScan(L"V:\\");
    ASSERT_TRUE(state->message.empty()) << testing::PrintToString(state->message);
    auto byPath = ByPath(*state);
    Ntfs::Volume volume;
    std::wstring error;
    ASSERT_TRUE(volume.OpenVolume(L"V:\\", error));
    const std::wstring files = testfixtures::FixturePath("extra_usn.files");

    // The folder's record holds another file now; only the journal still names it.
    ASSERT_EQ(byPath.count(L"V:\\사라진 폴더\\남은 파일.txt"), 1u);
    int32_t result = 0;
    EXPECT_TRUE(Stream(volume, *byPath.find(L"V:\\사라진 폴더\\남은 파일.txt")->second, result) ==
                ReadFile(files + L"\\사라진 폴더\\남은 파일.txt"));

    ASSERT_EQ(byPath.count(L"V:\\문서\\보고서 초안.docx"), 1u);
    const Ntfs::Entry& recycled = *byPath.find(L"V:\\문서\\보고서 초안.docx")->second;
    EXPECT_TRUE(recycled.recycleNameRestored);
    EXPECT_EQ(recycled.recordChanged, 133480000500000000ull); // the rename into the bin
    EXPECT_TRUE(Stream(volume, recycled, result) == ReadFile(files + L"\\recycled.docx"));
    // The original name replaces the one from the bin, so the file must not show up a second time
    // under its $R name.
    for (const Ntfs::Entry& entry : state->entries)
        EXPECT_NE(entry.name, L"$RX7K2Q9.docx");

    // Eight records: six before the record of length 0 that ends the first page, two on the next.
    EXPECT_EQ(ReportLine(state->log, L"변경 기록($UsnJrnl) "),
              L"변경 기록($UsnJrnl) 8개 → 옛 폴더 이름 1개, 휴지통 파일의 원래 이름 1개\r\n");
}

} // namespace
