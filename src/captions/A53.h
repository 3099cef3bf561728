// Closed captions as ATSC A/53 carries them in MPEG-2 video, where TVs, players and media
// libraries look for them: a user data block "GA94" in a picture, holding cc_data, the caption
// byte pairs shown with that picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "captions/Captions.h"

// cc_count has five bits.
inline constexpr size_t MaxA53Pairs = 31;

// The bytes of the block for `pairs` (at most MaxA53Pairs), start code and all. With no pairs,
// the block holds one pair marked invalid: a picture between pictures with captions carries
// a block too, as readers that gather the pairs in display order wait for one in every picture.
size_t A53BlockSize(size_t pairs);
void AppendA53Block(std::span<const CaptionPair> pairs, std::vector<uint8_t>& out);
// The pairs of a block that starts at `bytes` (its start code); false for bytes that hold no
// ATSC captions.
bool ReadA53Block(const uint8_t* bytes, size_t size, std::vector<CaptionPair>& pairs);
