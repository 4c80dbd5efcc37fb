// Record heads and stream words as the recording stores them.
#include "recording/frame_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "recording/recording_format.h"

namespace qmv {

FrameHeader readFrameHead(const uint8_t* record, std::size_t size) {
  uint8_t head[format::kRecordHeadSize] = {};
  std::memcpy(head, record, std::min(size, format::kRecordHeadSize));
  FrameHeader frame;
  frame.source = head[format::kRecSource];
  frame.frameType = head[format::kRecFrameType];
  frame.wordCount = format::readBe16(head + format::kRecWordCount);
  std::memcpy(frame.unused, head + 4, sizeof frame.unused);
  frame.formatCode = head[format::kRecFormatCode];
  frame.padWords = head[format::kRecPadWords];
  return frame;
}

namespace {

// Four words in one 16-byte register: rotating each 32-bit lane by 16 swaps its halves, then swapping the
// bytes of each 16-bit lane completes the reversal. Shifts only, so plain SSE2 (or NEON) does it.
using Lanes32 = uint32_t __attribute__((vector_size(16)));
using Lanes16 = uint16_t __attribute__((vector_size(16)));

inline Lanes32 reverseWordBytes(Lanes32 v) {
  v = v << 16 | v >> 16;
  auto halves = std::bit_cast<Lanes16>(v);
  halves = halves << 8 | halves >> 8;
  return std::bit_cast<Lanes32>(halves);
}

}  // namespace

void copyStreamWords(const uint8_t* in, uint32_t words, uint8_t* out) {
  // Sixteen words per step (four registers), the rest one by one. A pass-through conversion runs every
  // frame through here: the scalar forms cost a fifth of its instructions.
  uint32_t w = 0;
  for (; w + 16 <= words; w += 16, in += 64, out += 64) {
    Lanes32 v[4];
    std::memcpy(v, in, sizeof v);
    for (Lanes32& lanes : v) lanes = reverseWordBytes(lanes);
    std::memcpy(out, v, sizeof v);
  }
  for (; w < words; ++w, in += 4, out += 4) {
    uint32_t word;
    std::memcpy(&word, in, sizeof word);
    word = __builtin_bswap32(word);
    std::memcpy(out, &word, sizeof word);
  }
}

FrameHeader decoderFrame(const FrameHeader& head, const uint8_t* payload, uint32_t wordCount,
                         std::vector<uint8_t>& buffer) {
  FrameHeader frame = head;
  frame.wordCount = uint16_t(wordCount);
  const uint32_t streamWords = frame.padWords < wordCount ? wordCount - frame.padWords : 0;
  const std::size_t payloadBytes = std::size_t(wordCount) * 4;
  if (buffer.size() < payloadBytes + kPayloadPadding) buffer.resize(payloadBytes + kPayloadPadding);
  copyStreamWords(payload, streamWords, buffer.data());
  const std::size_t streamBytes = std::size_t(streamWords) * 4;
  if (payloadBytes > streamBytes)
    std::memcpy(buffer.data() + streamBytes, payload + streamBytes, payloadBytes - streamBytes);
  std::memset(buffer.data() + payloadBytes, 0, kPayloadPadding);
  frame.payload = buffer.data();
  return frame;
}

}  // namespace qmv
