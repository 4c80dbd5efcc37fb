// AudioDistributor: decodes each ADPCM audio record once and hands the PCM to every channel that takes its
// input.
#include "convert/audio_distribution.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "recording/frame_record.h"

namespace qmv {

namespace {

// Decoded once at the start of a conversion; only the decoder state it leaves behind matters.
constexpr uint8_t kMultiPrimingBytes[8] = {0xE0, 0x0E, 0xE0, 0x0E, 0xE0, 0x0E, 0xE0, 0x0E};
constexpr int8_t kMonoChannelMode = 1;
constexpr int8_t kCodingType4Bit = 0;

}  // namespace

AudioDistributor::AudioDistributor(const SystemInfo& info)
    : coded_(std::size_t(kChunkWords) * 4), samples_(kChunkSamples) {
  prepare(info);
}

void AudioDistributor::prepare(const SystemInfo& info) {
  std::fill(samples_.begin(), samples_.end(), int16_t(0));
  multi_.execute(MultiAdpcmDecoder::kReset, 0, 0, nullptr, 0, nullptr);
  multi_.execute(MultiAdpcmDecoder::kDecode, kMonoChannelMode, kCodingType4Bit, kMultiPrimingBytes,
                 sizeof kMultiPrimingBytes, samples_.data());
  for (auto& state : imaStates_) imaAdpcmInit(state, kImaStartIndex);
  reverseImaWords_ = info.modelCode < format::kModelCodeAudioAsCoded;
  imaCoding_ = info.audioFormat == format::kAudioFormatIma;
  // 0x80..0xFF (0xFF = none) are negative and so match no source byte.
  for (int c = 0; c < format::kChannelCount; ++c)
    audioSource_[std::size_t(c)] = int8_t(info.audioSource[std::size_t(c)]);
}

void AudioDistributor::toCodedOrder(const uint8_t* in, uint32_t words, uint8_t* out) const {
  if (!imaCoding_) {  // stored a2 a3 a0 a1: the 16-bit halves swapped
    for (uint32_t w = 0; w < words; ++w, in += 4, out += 4) {
      uint32_t word;
      std::memcpy(&word, in, sizeof word);
      word = word >> 16 | word << 16;
      std::memcpy(out, &word, sizeof word);
    }
  } else if (reverseImaWords_) {  // stored a3 a2 a1 a0
    copyStreamWords(in, words, out);
  } else {
    std::memcpy(out, in, std::size_t(words) * 4);
  }
}

void AudioDistributor::distribute(const AudioRecord& record, uint32_t writerMask, const Sink& sink) {
  if (record.wordCount == 0 || record.payload == nullptr) return;

  std::array<int, format::kChannelCount> receivers{};
  int receiverCount = 0;
  for (int c = 0; c < format::kChannelCount; ++c) {
    if (int(audioSource_[std::size_t(c)]) == int(record.source) && ((writerMask >> c) & 1u) != 0) {
      receivers[std::size_t(receiverCount++)] = c;
    }
  }
  // IMA decoding only runs for receivers; multi-mode decoding always runs, so its state stays in step.
  if (imaCoding_ && receiverCount == 0) return;

  for (uint32_t done = 0; done < record.wordCount;) {
    const uint32_t words = std::min(kChunkWords, record.wordCount - done);
    toCodedOrder(record.payload + std::size_t(done) * 4, words, coded_.data());
    const std::size_t sampleCount = std::size_t(words) * 8;
    if (!imaCoding_) {
      multi_.execute(MultiAdpcmDecoder::kDecode, kMonoChannelMode, kCodingType4Bit, coded_.data(), words * 4,
                     samples_.data());
      for (int i = 0; i < receiverCount; ++i) sink(receivers[std::size_t(i)], samples_.data(), sampleCount);
    } else {
      // Channels that share an input usually hold the same state: the same codes from the same
      // state give the same samples, so those are decoded once.
      bool decoded = false;
      ImaAdpcmState before{}, after{};
      for (int i = 0; i < receiverCount; ++i) {
        ImaAdpcmState& state = imaStates_[std::size_t(receivers[std::size_t(i)])];
        if (decoded && state.predictor == before.predictor && state.stepIndex == before.stepIndex) {
          state = after;
        } else {
          before = state;
          imaAdpcmDecode(state, coded_.data(), samples_.data(), int(sampleCount));
          after = state;
          decoded = true;
        }
        sink(receivers[std::size_t(i)], samples_.data(), sampleCount);
      }
    }
    done += words;
  }
}

void AudioDistributor::advance(std::span<const AudioRecord> records, uint32_t mask) {
  if (!imaCoding_) {  // one decoder for all inputs: every record moves it, and only decoding does
    for (const AudioRecord& record : records) distribute(record, 0, [](int, const int16_t*, std::size_t) {});
    return;
  }
  // One run of codes per input and state: channels of one input that hold the same state reach the same
  // state.
  struct Run {
    int8_t source;
    int lead;            // the channel whose state the run moves
    uint32_t followers;  // channels that take the lead's state after it
  };
  std::array<Run, format::kChannelCount> runs{};
  std::size_t runCount = 0;
  for (int c = 0; c < format::kChannelCount; ++c) {
    const int8_t source = audioSource_[std::size_t(c)];
    if (((mask >> c) & 1u) == 0 || source < 0) continue;
    const ImaAdpcmState& state = imaStates_[std::size_t(c)];
    Run* same = nullptr;
    for (std::size_t r = 0; r < runCount && same == nullptr; ++r) {
      const ImaAdpcmState& lead = imaStates_[std::size_t(runs[r].lead)];
      if (runs[r].source == source && lead.predictor == state.predictor && lead.stepIndex == state.stepIndex)
        same = &runs[r];
    }
    if (same != nullptr) {
      same->followers |= 1u << c;
    } else {
      runs[runCount++] = Run{source, c, 0};
    }
  }
  // A record holds whole words, an even count of codes: records one after another make one run.
  std::array<ImaAdpcmRun, format::kChannelCount> codes{};
  for (std::size_t r = 0; r < runCount; ++r) {
    std::vector<uint8_t>& bytes = runCodes_[r];
    bytes.clear();
    for (const AudioRecord& record : records) {
      if (int(record.source) != int(runs[r].source) || record.payload == nullptr) continue;
      const std::size_t at = bytes.size();
      bytes.resize(at + std::size_t(record.wordCount) * 4);
      toCodedOrder(record.payload, record.wordCount, bytes.data() + at);
    }
    codes[r] = ImaAdpcmRun{&imaStates_[std::size_t(runs[r].lead)], bytes.data(), int(bytes.size() * 2)};
  }
  imaAdpcmAdvanceEach(codes.data(), runCount);
  for (std::size_t r = 0; r < runCount; ++r) {
    for (uint32_t f = runs[r].followers; f != 0; f &= f - 1)
      imaStates_[std::size_t(std::countr_zero(f))] = imaStates_[std::size_t(runs[r].lead)];
  }
}

}  // namespace qmv
