// The signature recogniser: whether a file starts at a candidate position of the source, and if so
// how long it is and which extension it gets, by a fixed chain of tests on its first bytes and a
// length probe or header walk through the caller's Probe.
#pragma once

#include <cstdint>
#include <string>

#include "formats/probe_reader.h"

namespace Ntfs {

struct SignatureHit {
    uint64_t length = 0;      // the file's own bytes; 0 = no file starts here
    std::wstring extension;   // with its dot, lower case
    uint64_t gapOffset = 0;   // window offset of a foreign run inside the file (JPEG, ZIP); 0 = none
    uint64_t gapLength = 0;   // its length; the file spans length + gapLength bytes of the source
    bool moovMissing = false; // the ISO media index box is missing
    bool lengthConfirmed = true;
    uint64_t brokenAt = 0;    // window offset where decoding found the file broken (JPEG); 0 = not
    bool checkedWhole = false; // its bytes (joined around the gap) passed their type's content check
};

// The largest length a file starting with these bytes may have; sizes the window before a match.
uint64_t MaxCarveLength(const uint8_t* head);
// head holds the candidate's first 192 bytes (the same bytes as window offset 0 on); the probe's
// window starts there and is min(source size - start, MaxCarveLength(head)) long. Running out of
// memory measuring one candidate gives no hit, never an exception.
SignatureHit MatchSignature(const uint8_t* head, Probe& probe);
// Whether a hit's length is proved by structure; MatchSignature calls it for non-zero lengths.
bool ConfirmLength(const uint8_t* head, Probe& probe, const SignatureHit& hit);
// As MatchSignature, but memory running out throws std::bad_alloc instead of giving no hit.
SignatureHit MatchSignatureOrThrow(const uint8_t* head, Probe& probe);
// MatchSignature without the joining of a file split around another: the joining measures the
// file inside and the joined file with it.
SignatureHit MatchUnjoined(const uint8_t* head, Probe& probe);
// A file whose measurement broke, or spans another file's start, may have been written around
// that file: its first part ends where the other file starts and it goes on at the first
// allocation unit after that file's end (probe.Alignment()). When the file measured over that join
// checks whole, hit becomes it, with the other file's allocation units as its gap. The probe's
// window is the hit's own on return.
void JoinAroundFile(const uint8_t* head, Probe& probe, SignatureHit& hit);
// Runs the content check of the hit's type over its bytes (joined around its gap) when they are
// few enough to hold, and sets checkedWhole when they pass. The window is the hit's own.
void CheckContent(Probe& probe, SignatureHit& hit);
// Whether an allocation unit starting at most 256 KiB before window offset offset (and after 0)
// begins like a file of its own.
bool FileStartsBefore(Probe& probe, uint64_t offset);
// Rewrites the JPEG length probe's hit (the window starting at the JPEG's first byte) from what
// the entropy walk decodes: the end it reaches, a gap of whole 4 KiB blocks bridged over, or a
// JPEG truncated at the last whole block before its break; otherwise leaves it as it was.
void ExtendJpegLength(Probe& probe, SignatureHit& hit);

} // namespace Ntfs
