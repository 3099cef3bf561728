// The judges' view of a picture without its user data: what both helpers leave of a stream.
#include <gtest/gtest.h>

#include "ProgramStreamReader.h"
#include "elementary.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
  const char* name;
  Bytes stream, kept;
};

TEST(UserData, LeftOutUpToTheNextStartCode) {
  const Bytes picture = {0, 0, 1, 0x00, 0x12, 0x34};
  const Bytes slice = {0, 0, 1, 0x01, 0xAB, 0, 0};
  const Bytes block = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 0x03, 0x41, 0xFF, 0xFC, 0x80, 0x80, 0xFF};
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Case cases[] = {
      {"none", concat({picture, slice}), concat({picture, slice})},
      {"before the slice", concat({picture, block, slice}), concat({picture, slice})},
      {"two blocks", concat({picture, block, block, slice}), concat({picture, slice})},
      {"at the end, no start code after it", concat({picture, slice, block}),
       concat({picture, slice})},
      {"other start codes stay", concat({picture, {0, 0, 1, 0xB5, 0x8F}, block, slice}),
       concat({picture, {0, 0, 1, 0xB5, 0x8F}, slice})},
      {"a prefix cut short stays", {0, 0, 1}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithoutUserData(c.stream), c.kept);
    const std::string kept = tybuild::without_user_data(c.stream, 0, c.stream.size());
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), c.kept);
  }
  const Bytes two = concat({picture, block, slice, picture, block, slice});
  EXPECT_EQ(tybuild::user_data_blocks(two, 0, two.size()), 2u);
  // A range ends a block: the next picture's bytes are not the block's.
  EXPECT_EQ(tybuild::without_user_data(two, 0, picture.size() + block.size()),
            std::string(picture.begin(), picture.end()));
}

}  // namespace
