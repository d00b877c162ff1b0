// The process-wide pool of folder texts and the folder path of an entry.
#include <algorithm>
#include <unordered_set>

#include "storage/entry.h"
#include "storage/threads.h"

namespace Ntfs {
namespace {

// Texts are added and never removed, so pointers into the set stay valid for the process's life
// (an unordered_set never moves its elements). The pool is never destroyed for the same reason.
struct FolderTextPool {
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_set<std::wstring> texts;
};

FolderTextPool& Pool() {
    static FolderTextPool* pool = new FolderTextPool;
    return *pool;
}

constexpr uint64_t kRootRecord = 5;
constexpr int kMaxDepth = 512;

} // namespace

const std::wstring* EmptyInternedPath() {
    static const std::wstring* empty = new std::wstring;
    return empty;
}

const std::wstring* InternPath(const std::wstring& text) {
    if (text.empty())
        return EmptyInternedPath();
    FolderTextPool& pool = Pool();
    ExclusiveLock hold(pool.lock);
    return &*pool.texts.insert(text).first;
}

bool SequenceMatches(uint16_t recordSequence, bool recordInUse, uint16_t referenceSequence) {
    // Deleting a record bumps its sequence, so a deleted record is one past the references to it.
    return recordSequence == referenceSequence ||
           (!recordInUse && recordSequence == static_cast<uint16_t>(referenceSequence + 1)) ||
           referenceSequence == 0;
}

std::wstring EntryPath(const FolderMap& folders, const std::wstring& rootText, uint64_t parentRecord,
                       uint16_t parentSequence, const FolderMap* lostFolders) {
    // Called for every entry of a scan, so the walk keeps its state on the stack.
    const std::wstring* names[kMaxDepth]; // innermost first
    uint64_t visited[kMaxDepth];
    int depth = 0;
    uint64_t record = parentRecord;
    uint16_t sequence = parentSequence;
    bool reachedRoot = false;
    for (; depth < kMaxDepth; ++depth) {
        if (record == kRootRecord) {
            reachedRoot = true;
            break;
        }
        const IndexName* found = nullptr;
        auto it = folders.find(record);
        if (it != folders.end() && SequenceMatches(it->second.sequence, it->second.inUse, sequence))
            found = &it->second;
        else if (lostFolders) {
            auto lost = lostFolders->find(record << 16 | sequence);
            if (lost != lostFolders->end())
                found = &lost->second;
        }
        if (!found)
            break;
        names[depth] = &found->name;
        visited[depth] = record;
        // A chain that comes back to a folder already on it (itself, or A -> B -> A) is a loop:
        // each name is kept once and the path is marked as of unknown place.
        if (std::find(visited, visited + depth + 1, found->parentRecord) != visited + depth + 1) {
            ++depth;
            break;
        }
        record = found->parentRecord;
        sequence = found->parentSequence;
    }
    std::wstring path = rootText;
    if (!reachedRoot)
        path += L"(알 수 없는 위치)\\";
    for (int i = depth - 1; i >= 0; --i) {
        path += *names[i];
        path += L'\\';
    }
    if (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

} // namespace Ntfs
