// Tests of the IMA ADPCM decoder: worked examples, clamps, nibble order, and a literal per-sample
// cross-check.
#include "decode/ima_adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tools/generator/recording_generator.h"

namespace qmv {
namespace {

TEST(ImaAdpcm, InitSetsPredictorToTheStepSizeOfTheIndex) {
  struct Case {
    int index;
    int16_t predictor;
    int16_t stepIndex;
  };
  const Case cases[] = {
      {0, 7, 0},       {1, 8, 1},       {8, 16, 8}, {9, 17, 9},       {80, 15289, 80},
      {87, 29794, 87}, {88, 32767, 88}, {-3, 7, 0}, {200, 32767, 88},  // out-of-range indices are clamped
  };
  for (const Case& c : cases) {
    ImaAdpcmState state{-1, -1};
    imaAdpcmInit(state, c.index);
    EXPECT_EQ(state.predictor, c.predictor) << "index " << c.index;
    EXPECT_EQ(state.stepIndex, c.stepIndex) << "index " << c.index;
  }
}

struct DecodeCase {
  const char* name;
  ImaAdpcmState start;
  std::vector<uint8_t> input;
  int sampleCount;
  std::vector<int16_t> samples;
  ImaAdpcmState end;
};

const DecodeCase kDecodeCases[] = {
    {"code 0 from index 80", {15289, 80}, {0x00}, 1, {17200}, {17200, 79}},
    {"code 8 from index 80", {15289, 80}, {0x80}, 1, {13378}, {13378, 79}},
    {"saturates high and keeps index 88", {32000, 88}, {0x77}, 2, {32767, 32767}, {32767, 88}},
    {"saturates low", {-32000, 88}, {0xFF}, 2, {-32768, -32768}, {-32768, 88}},
    {"index stays at 0", {0, 0}, {0x00}, 1, {0}, {0, 0}},
    {"smallest step still rounds", {0, 0}, {0x10}, 1, {1}, {1, 0}},
    {"mixed signs and magnitudes", {0, 10}, {0xA5, 0x3C}, 4, {-11, 12, 33, 8}, {8, 14}},
    // Odd count: high then low nibble of byte 0, then the high nibble of byte 1; its low nibble (F) is
    // unused.
    {"odd count", {15289, 80}, {0x70, 0x8F}, 3, {32767, 32767, 29043}, {29043, 86}},
};

TEST(ImaAdpcm, DecodesWorkedExamples) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    ImaAdpcmState state = c.start;
    std::vector<int16_t> out(c.samples.size() + 1, 0x5A5A);
    imaAdpcmDecode(state, c.input.data(), out.data(), c.sampleCount);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + c.sampleCount), c.samples);
    EXPECT_EQ(out.back(), 0x5A5A) << "wrote past sampleCount";
    EXPECT_EQ(state.predictor, c.end.predictor);
    EXPECT_EQ(state.stepIndex, c.end.stepIndex);
  }
}

TEST(ImaAdpcm, NonPositiveCountChangesNothing) {
  const uint8_t input[] = {0x77};
  for (int count : {0, -1}) {
    ImaAdpcmState state{1234, 40};
    int16_t out[2] = {0x5A5A, 0x5A5A};
    imaAdpcmDecode(state, input, out, count);
    EXPECT_EQ(state.predictor, 1234);
    EXPECT_EQ(state.stepIndex, 40);
    EXPECT_EQ(out[0], 0x5A5A);
  }
}

// The decoding steps written out one by one, with the step sizes taken from imaAdpcmInit.
std::vector<int16_t> literalDecode(ImaAdpcmState& state, const std::vector<uint8_t>& input, int sampleCount) {
  static const int8_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  auto stepOf = [](int index) {
    ImaAdpcmState s;
    imaAdpcmInit(s, index);
    return static_cast<int>(s.predictor);
  };
  int predictor = state.predictor;
  int index = state.stepIndex;
  std::vector<int16_t> out;
  for (int i = 0; i < sampleCount; ++i) {
    const int code = (i % 2 == 0) ? input[i / 2] >> 4 : input[i / 2] & 0x0F;
    const int step = stepOf(index);
    index = std::clamp(index + kIndexAdjust[code & 7], 0, 88);
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    predictor = std::clamp((code & 8) ? predictor - diff : predictor + diff, -32768, 32767);
    out.push_back(static_cast<int16_t>(predictor));
  }
  state = {static_cast<int16_t>(predictor), static_cast<int16_t>(index)};
  return out;
}

TEST(ImaAdpcm, MatchesLiteralDecodingAcrossCallsOnRandomInput) {
  std::mt19937 random(20261210);
  std::vector<uint8_t> input(4096);
  for (uint8_t& b : input) b = static_cast<uint8_t>(random());
  // Loud stretches drive the index and predictor to their limits.
  std::fill(input.begin() + 1000, input.begin() + 1100, 0x77);
  std::fill(input.begin() + 2000, input.begin() + 2100, 0xFF);
  // Quiet stretches (magnitudes 0..3) bring the index down and keep the predictor off its rails.
  for (std::size_t i = 2500; i < 3500; ++i) input[i] &= 0xBB;

  for (int startIndex : {0, 40, 80, 88}) {
    SCOPED_TRACE(startIndex);
    ImaAdpcmState expectedState;
    imaAdpcmInit(expectedState, startIndex);
    ImaAdpcmState state = expectedState;
    ImaAdpcmState advanced = expectedState;  // the state without the samples ends where decoding does

    // Record-sized calls carry the state; each starts on a fresh byte.
    std::size_t offset = 0;
    for (int bytes : {1, 7, 32, 500, 1000, 2556}) {
      const int count = bytes * 2 - (bytes == 7 ? 1 : 0);  // one odd count: its last low nibble is skipped
      const std::vector<uint8_t> chunk(input.begin() + offset, input.begin() + offset + bytes);
      std::vector<int16_t> out(count);
      imaAdpcmDecode(state, chunk.data(), out.data(), count);
      ASSERT_EQ(out, literalDecode(expectedState, chunk, count)) << "chunk at byte " << offset;
      imaAdpcmAdvance(advanced, chunk.data(), count);
      ASSERT_EQ(advanced.predictor, state.predictor) << "chunk at byte " << offset;
      ASSERT_EQ(advanced.stepIndex, state.stepIndex) << "chunk at byte " << offset;
      offset += bytes;
    }
    EXPECT_EQ(offset, input.size());
    EXPECT_EQ(state.predictor, expectedState.predictor);
    EXPECT_EQ(state.stepIndex, expectedState.stepIndex);
  }
}

// Each code clamps on its own: a first code past a rail and a second back from it end where decoding ends,
// for every byte, from states on, near and far from the rails.
TEST(ImaAdpcm, AdvanceEndsWhereDecodingEndsForEveryByte) {
  const ImaAdpcmState starts[] = {{32767, 88}, {-32768, 88}, {30000, 70}, {-200, 10}, {0, 0}};
  for (const ImaAdpcmState start : starts) {
    for (int byte = 0; byte < 256; ++byte) {
      const uint8_t input[] = {uint8_t(byte)};
      for (int count : {1, 2}) {
        ImaAdpcmState decoded = start, advanced = start;
        int16_t out[2];
        imaAdpcmDecode(decoded, input, out, count);
        imaAdpcmAdvance(advanced, input, count);
        ASSERT_EQ(advanced.predictor, decoded.predictor) << start.predictor << " " << byte << " " << count;
        ASSERT_EQ(advanced.stepIndex, decoded.stepIndex) << start.predictor << " " << byte << " " << count;
      }
    }
  }
}

// Runs side by side end where each alone ends: any number of them, of unequal lengths (odd, empty and
// negative counts among them, which leave their state alone).
TEST(ImaAdpcm, AdvanceEachEndsWhereEachRunAloneEnds) {
  std::mt19937 random(27);
  const int counts[] = {4000, 1, 0, 3999, -3, 2500, 6000, 17};
  std::vector<uint8_t> input(3000 + 7 * std::size(counts));  // run r starts at byte 7 r
  for (uint8_t& b : input) b = static_cast<uint8_t>(random());
  for (std::size_t i = 0; i < 2000; ++i) input[i] &= 0xBB;  // mostly quiet, as recorded sound is
  for (std::size_t n = 1; n <= std::size(counts); ++n) {
    SCOPED_TRACE(n);
    std::vector<ImaAdpcmState> together(n), alone(n);
    std::vector<ImaAdpcmRun> runs;
    for (std::size_t r = 0; r < n; ++r) {
      together[r] = alone[r] = ImaAdpcmState{int16_t(1000 * int(r) - 3000), int16_t(10 * r)};
      const uint8_t* start = input.data() + 7 * r;
      runs.push_back({&together[r], start, counts[r]});
      imaAdpcmAdvance(alone[r], start, counts[r]);
    }
    imaAdpcmAdvanceEach(runs.data(), runs.size());
    for (std::size_t r = 0; r < n; ++r) {
      EXPECT_EQ(together[r].predictor, alone[r].predictor) << "run " << r;
      EXPECT_EQ(together[r].stepIndex, alone[r].stepIndex) << "run " << r;
    }
  }
}

TEST(ImaAdpcm, MatchesLiteralDecodingOnEncodedSoundThatClipsNowAndThen) {
  // What an encoder makes of sound: quiet stretches, speech-like ones, and full-scale bursts whose overshoot
  // clamps the predictor in the middle of a run of bytes, followed by sound that no longer clamps.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> pcm(40000);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const bool burst = (i / 5000) % 3 == 2;
    const double level = burst ? 40000.0 : (i / 5000) % 3 == 1 ? 6000.0 : 100.0;
    const double value = level * std::sin(double(i) * (burst ? 0.9 : 0.26)) + noise(random);
    pcm[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
  gen::ImaEncoderState encoder;
  const std::vector<uint8_t> input = gen::imaAdpcmEncode(pcm.data(), pcm.size(), encoder);

  ImaAdpcmState expectedState;
  imaAdpcmInit(expectedState, 80);
  ImaAdpcmState state = expectedState;
  std::size_t offset = 0, clamped = 0;
  while (offset < input.size()) {
    const std::size_t bytes = std::min<std::size_t>(1608, input.size() - offset);  // an audio record's codes
    const std::vector<uint8_t> chunk(input.begin() + offset, input.begin() + offset + bytes);
    const int count = int(bytes) * 2;
    std::vector<int16_t> out(static_cast<std::size_t>(count));
    imaAdpcmDecode(state, chunk.data(), out.data(), count);
    const std::vector<int16_t> expected = literalDecode(expectedState, chunk, count);
    ASSERT_EQ(out, expected) << "record at byte " << offset;
    clamped += std::size_t(
        std::count_if(expected.begin(), expected.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
    offset += bytes;
  }
  EXPECT_GT(clamped, 0u) << "the bursts were meant to clamp";
  EXPECT_EQ(state.predictor, expectedState.predictor);
  EXPECT_EQ(state.stepIndex, expectedState.stepIndex);
}

}  // namespace
}  // namespace qmv
