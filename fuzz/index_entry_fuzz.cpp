// One $I30 index entry as the slack parser meets it: anywhere in a block, with the block's end
// anywhere after it. Input: bytes 0-3 the table's record count, then the entry and what follows it
// up to the block's end (at most 4 KiB).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "storage/index_slack.h"
#include "storage/reference_keys.h"

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kMaxEntry = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader || size - kHeader > kMaxEntry)
        return 0;
    Fuzz::Reader in(data, size);
    Ntfs::IndexScanContext context;
    context.recordCount = in.U32();
    const size_t length = in.Left();
    std::unique_ptr<uint8_t[]> entry(new uint8_t[length ? length : 1]);
    std::memcpy(entry.get(), in.Here(), length);
    const bool accepted = Ntfs::ParseIndexEntry(context, entry.get(), entry.get() + length);
    FUZZ_CHECK(accepted == (context.acceptedNames == 1), "the answer and the count disagree");
    FUZZ_CHECK(context.slackNames.size() == context.acceptedNames, "an accepted name not kept");
    for (const auto& [key, name] : context.slackNames) {
        FUZZ_CHECK(82 + 2 * name.name.size() <= length, "a name read past the block's end");
        FUZZ_CHECK(Ntfs::KeyRecord(key) >= 24 && Ntfs::KeyRecord(key) < context.recordCount,
                   "a record number");
        FUZZ_CHECK(name.created != 0 || name.modified != 0, "a name without times");
    }
    return 0;
}
