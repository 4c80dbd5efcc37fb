// IMA/DVI ADPCM decoding with the standard step-size and index tables.
#include "decode/ima_adpcm.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace qmv {
namespace {

constexpr int kMaxStepIndex = 88;

// clang-format off
constexpr std::array<int16_t, kMaxStepIndex + 1> kImaStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,
    19,    21,    23,    25,    28,    31,    34,    37,    41,    45,
    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,
    337,   371,   408,   449,   494,   544,   598,   658,   724,   796,
    876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,
    5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899,
    15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int8_t, 16> kImaIndexTable = {
    -1, -1, -1, -1, 2, 4, 6, 8,
    -1, -1, -1, -1, 2, 4, 6, 8};
// clang-format on

// The signed difference a code adds to the predictor at a given step size.
constexpr int32_t codeDifference(int32_t step, int code) {
  int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  return (code & 8) ? -diff : diff;
}

// Every (index, code) pair resolved ahead of time, so the decoding loop is two loads, an add and a clamp.
struct Transition {
  int32_t diff;
  int32_t nextRow;  // the next index times 16: the start of its row in kTransitions
};

constexpr std::array<Transition, (kMaxStepIndex + 1) * 16> makeTransitions() {
  std::array<Transition, (kMaxStepIndex + 1) * 16> table{};
  for (int index = 0; index <= kMaxStepIndex; ++index) {
    for (int code = 0; code < 16; ++code) {
      const int next = std::clamp(index + kImaIndexTable[code], 0, kMaxStepIndex);
      table[index * 16 + code] = {codeDifference(kImaStepTable[index], code), next * 16};
    }
  }
  return table;
}

constexpr auto kTransitions = makeTransitions();

// The index after both codes of a byte, by (index, byte): the index is the one thing each byte waits for,
// and this makes it one load a byte instead of one a code.
constexpr std::array<uint8_t, (kMaxStepIndex + 1) * 256> makeByteSteps() {
  std::array<uint8_t, (kMaxStepIndex + 1) * 256> table{};
  for (int index = 0; index <= kMaxStepIndex; ++index) {
    for (int byte = 0; byte < 256; ++byte) {
      const int middle = std::clamp(index + kImaIndexTable[byte >> 4], 0, kMaxStepIndex);
      table[index * 256 + byte] = uint8_t(std::clamp(middle + kImaIndexTable[byte & 0x0F], 0, kMaxStepIndex));
    }
  }
  return table;
}

constexpr auto kByteSteps = makeByteSteps();

// Bytes decoded at a time on the fast path, and the runs decoded code by code after one that clamped
// (clipped sound clips for a while; random codes clamp all the time).
constexpr int kRunBytes = 64;
constexpr int kRunsAfterClamp = 4;

inline int32_t applyCode(int32_t& predictor, int32_t row, int code) {
  const Transition& t = kTransitions[row + code];
  predictor = std::clamp(predictor + t.diff, -32768, 32767);
  return t.nextRow;
}

// One input byte (two codes) at a time, at (index * 256 + byte): each code's change of the predictor, and
// where the next byte's row starts. The rows are apart from the changes so that the chain from one byte to
// the next is a single load of 4 bytes.
struct ByteTables {
  std::vector<uint32_t> nextRow;
  std::vector<std::array<int32_t, 2>> diffs;
};

ByteTables makeByteTables() {
  ByteTables tables;
  tables.nextRow.resize(std::size_t(kMaxStepIndex + 1) * 256);
  tables.diffs.resize(tables.nextRow.size());
  for (int index = 0; index <= kMaxStepIndex; ++index) {
    for (int byte = 0; byte < 256; ++byte) {
      const Transition& high = kTransitions[std::size_t(index * 16 + (byte >> 4))];
      const Transition& low = kTransitions[std::size_t(high.nextRow + (byte & 0x0F))];
      tables.nextRow[std::size_t(index * 256 + byte)] = uint32_t(low.nextRow / 16 * 256);
      tables.diffs[std::size_t(index * 256 + byte)] = {high.diff, low.diff};
    }
  }
  return tables;
}

const ByteTables& byteTables() {
  static const ByteTables tables = makeByteTables();
  return tables;
}

// Both codes of a byte; the clamps, which a predictor off the rails never needs, stay off the dependency
// chain.
inline void advanceByte(const ByteTables& tables, int32_t& predictor, uint32_t& row, uint8_t byte) {
  const uint32_t at = row + byte;
  row = tables.nextRow[at];
  const int32_t first = predictor + tables.diffs[at][0];
  const int32_t second = first + tables.diffs[at][1];
  if (uint32_t(first + 32768) <= 65535u && uint32_t(second + 32768) <= 65535u) {
    predictor = second;
  } else {
    predictor = std::clamp(std::clamp(first, -32768, 32767) + tables.diffs[at][1], -32768, 32767);
  }
}

// The bytes from index `from` on, and an odd count's last high nibble.
void finishRun(const ByteTables& tables, const ImaAdpcmRun& run, int32_t predictor, uint32_t row, int from) {
  if (run.sampleCount <= 0) return;  // the state stays as it was
  const int pairs = run.sampleCount / 2;
  for (int i = from; i < pairs; ++i) advanceByte(tables, predictor, row, run.input[i]);
  int32_t index = int32_t(row / 256);
  if (run.sampleCount & 1) index = applyCode(predictor, index * 16, run.input[pairs] >> 4) / 16;
  run.state->predictor = static_cast<int16_t>(predictor);
  run.state->stepIndex = static_cast<int16_t>(index);
}

uint32_t rowOf(const ImaAdpcmState& state) {
  // A state filled in by hand could hold any index; the table has 89 rows.
  return uint32_t(std::clamp<int32_t>(state.stepIndex, 0, kMaxStepIndex)) * 256;
}

// N runs in lockstep over the bytes all of them have, then each on its own.
template <std::size_t N>
void advanceTogether(const ByteTables& tables, const ImaAdpcmRun* runs) {
  std::array<int32_t, N> predictor;
  std::array<uint32_t, N> row;
  int common = std::numeric_limits<int>::max();
  for (std::size_t r = 0; r < N; ++r) {
    predictor[r] = runs[r].state->predictor;
    row[r] = rowOf(*runs[r].state);
    common = std::min(common, runs[r].sampleCount / 2);
  }
  common = std::max(common, 0);  // an empty or negative run leaves the others to go on alone
  for (int i = 0; i < common; ++i)
    for (std::size_t r = 0; r < N; ++r) advanceByte(tables, predictor[r], row[r], runs[r].input[i]);
  for (std::size_t r = 0; r < N; ++r) finishRun(tables, runs[r], predictor[r], row[r], common);
}

}  // namespace

void imaAdpcmInit(ImaAdpcmState& state, int stepIndex) {
  const int index = std::clamp(stepIndex, 0, kMaxStepIndex);
  state.stepIndex = static_cast<int16_t>(index);
  state.predictor = kImaStepTable[index];
}

void imaAdpcmDecode(ImaAdpcmState& state, const uint8_t* input, int16_t* output, int sampleCount) {
  if (sampleCount <= 0) {
    return;
  }
  int32_t predictor = state.predictor;
  // A state filled in by hand could hold any index; the table has 89 rows.
  int32_t row = std::clamp<int32_t>(state.stepIndex, 0, kMaxStepIndex) * 16;
  // Bytes [first, end) code by code, each sum clamped.
  const auto decodeExactly = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const uint8_t byte = input[i];
      row = applyCode(predictor, row, byte >> 4);
      output[2 * i] = static_cast<int16_t>(predictor);
      row = applyCode(predictor, row, byte & 0x0F);
      output[2 * i + 1] = static_cast<int16_t>(predictor);
    }
  };

  const int pairs = sampleCount / 2;
  int slowRuns = 0;
  for (int first = 0; first < pairs;) {
    const int end = std::min(pairs, first + kRunBytes);
    if (slowRuns > 0) {
      --slowRuns;
      decodeExactly(first, end);
      first = end;
      continue;
    }
    // Fast path: the predictor only adds up, and the clamp is left out. The index never depends on the
    // predictor, so as long as no sum leaves the 16-bit range the samples are exactly the clamped ones;
    // a run where one does is decoded again code by code (loud or hostile sound only).
    int32_t sum = predictor, low = predictor, high = predictor;
    int32_t index = row / 16;
    for (int i = first; i < end; ++i) {
      const uint8_t byte = input[i];
      const Transition& upper = kTransitions[index * 16 + (byte >> 4)];
      sum += upper.diff;
      output[2 * i] = static_cast<int16_t>(sum);
      low = std::min(low, sum);
      high = std::max(high, sum);
      sum += kTransitions[upper.nextRow + (byte & 0x0F)].diff;
      output[2 * i + 1] = static_cast<int16_t>(sum);
      low = std::min(low, sum);
      high = std::max(high, sum);
      index = kByteSteps[std::size_t(index) * 256 + byte];
    }
    if (low >= -32768 && high <= 32767) {
      predictor = sum;
      row = index * 16;
    } else {
      slowRuns = kRunsAfterClamp;
      decodeExactly(first, end);
    }
    first = end;
  }
  if (sampleCount & 1) {
    row = applyCode(predictor, row, input[pairs] >> 4);
    output[sampleCount - 1] = static_cast<int16_t>(predictor);
  }

  state.predictor = static_cast<int16_t>(predictor);
  state.stepIndex = static_cast<int16_t>(row / 16);
}

void imaAdpcmAdvance(ImaAdpcmState& state, const uint8_t* input, int sampleCount) {
  const ImaAdpcmRun run{&state, input, sampleCount};
  imaAdpcmAdvanceEach(&run, 1);
}

void imaAdpcmAdvanceEach(const ImaAdpcmRun* runs, std::size_t count) {
  const ByteTables& tables = byteTables();
  std::size_t r = 0;
  for (; r + 4 <= count; r += 4) advanceTogether<4>(tables, runs + r);
  if (count - r == 3) advanceTogether<3>(tables, runs + r);
  if (count - r == 2) advanceTogether<2>(tables, runs + r);
  if (count - r == 1) advanceTogether<1>(tables, runs + r);
}

}  // namespace qmv
