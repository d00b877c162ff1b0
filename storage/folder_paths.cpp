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
constexpr int kLinearCheckDepth = 16;
constexpr size_t kMaxPathText = 32767; // the system's limit for a path, in UTF-16 units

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
    // Called for every entry of a scan, so the walk keeps its state on the stack; only a chain
    // deeper than kLinearCheckDepth needs the set, which keeps the loop check linear in the depth.
    const std::wstring* names[kMaxDepth]; // innermost first
    uint64_t visited[kLinearCheckDepth];
    std::unordered_set<uint64_t> deepVisited;
    int depth = 0;
    size_t length = rootText.size();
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
        // No folder can be longer than the system's path limit: the names past it are dropped
        // and the path keeps the innermost folders, as of unknown place.
        if (found->name.size() + 1 > kMaxPathText - std::min(length, kMaxPathText))
            break;
        length += found->name.size() + 1;
        names[depth] = &found->name;
        if (depth < kLinearCheckDepth)
            visited[depth] = record;
        else
            deepVisited.insert(record);
        // A chain that comes back to a folder already on it (itself, or A -> B -> A) is a loop:
        // each name is kept once and the path is marked as of unknown place.
        uint64_t next = found->parentRecord;
        int shallow = std::min(depth + 1, kLinearCheckDepth);
        if (std::find(visited, visited + shallow, next) != visited + shallow || deepVisited.count(next)) {
            ++depth;
            break;
        }
        record = next;
        sequence = found->parentSequence;
    }
    std::wstring path = rootText;
    if (!reachedRoot)
        path += L"(알 수 없는 위치)\\";
    path.reserve(length + path.size() - rootText.size());
    for (int i = depth - 1; i >= 0; --i) {
        path += *names[i];
        path += L'\\';
    }
    if (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

} // namespace Ntfs
