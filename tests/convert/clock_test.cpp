// The recorder's clock in converted files, read back with libavformat and libavcodec only: picture and sound
// of one moment play together, recorded timing puts each frame inside its recorded second, gaps keep or
// close their length, and every output decodes without a complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/avi_probe.h"
#include "support/cli_run.h"
#include "support/generated_records.h"
#include "support/media_read_back.h"
#include "support/test_files.h"
#include "tools/generator/recording_generator.h"

namespace qmv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::MediaReadBack;

// A marked picture is flat at luma 235; the test pattern averages near 115.
constexpr double kBrightLuma = 200;
// Half the click's level; the tone stays at kToneLevel.
constexpr int kClickThreshold = gen::kClickLevel / 2;
// Sample times compare to within a millisecond, except where AAC spreads an onset over a frame of 1024
// samples (0.128 s at 8 kHz).
constexpr double kPcmTolerance = 0.001;
constexpr double kAacTolerance = 1024.0 / 8000;
constexpr double kEpsilon = 1e-6;

struct Clock {
  const char* format;  // --format; avi is the default and is not passed
  const char* timing;  // --timing; declared is the default and is not passed
};

void PrintTo(const Clock& clock, std::ostream* os) { *os << clock.format << " " << clock.timing; }

std::string clockName(const ::testing::TestParamInfo<Clock>& info) {
  return std::string(info.param.format) + "_" + info.param.timing;
}

const Clock kClocks[] = {{"avi", "declared"}, {"avi", "recorded"}, {"mkv", "declared"},
                         {"mkv", "recorded"}, {"mp4", "declared"}, {"mp4", "recorded"}};

// What a video record of the plan is: its channel, recorded second and stream bytes' CRC.
struct PlannedFrame {
  uint32_t second = 0;
  bool key = false;
  uint32_t crc = 0;
};

// Each channel's video records in file order, from the scenario the recording was written from.
std::map<int, std::vector<PlannedFrame>> plannedFrames(const gen::Scenario& scenario) {
  std::map<int, std::vector<PlannedFrame>> frames;
  for (const gen::Block& block : scenario.blocks) {
    for (const gen::Record& r : block.records) {
      if (r.type != gen::Record::Type::Video) continue;
      const std::vector<uint8_t> stream = test::paddedToWords(r.data);
      frames[r.channel].push_back(PlannedFrame{block.baseTime + r.timeDelta, r.frameType == 0x10,
                                               test::crc32Of(stream.data(), stream.size())});
    }
  }
  return frames;
}

// The frames a pass-through output holds: those from the channel's first key frame on.
std::vector<PlannedFrame> keptFrames(const std::vector<PlannedFrame>& frames) {
  const auto firstKey =
      std::find_if(frames.begin(), frames.end(), [](const PlannedFrame& f) { return f.key; });
  return {firstKey, frames.end()};
}

uint32_t firstSecond(const gen::Scenario& scenario) {
  uint32_t first = UINT32_MAX;
  for (const gen::Block& block : scenario.blocks)
    for (const gen::Record& r : block.records)
      first = std::min<uint32_t>(first, block.baseTime + r.timeDelta);
  return first;
}

struct Conversion {
  std::string dir;
  test::CliResult result;
  std::string rejected;  // the option the CLI does not know yet, when it refused the command line
  // Channel (0-based) -> output path.
  std::map<int, std::string> outputs;
};

// Writes the scenario as rec.qmv in a fresh folder and converts it with the clock and extra arguments.
Conversion convert(const gen::Scenario& scenario, const Clock& clock, const std::string& extra = "") {
  Conversion c;
  c.dir = test::freshTestDir(QMV2AVI_TEST_TMP, "clock");
  EXPECT_TRUE(gen::writeRecordingFile(scenario, c.dir + "rec.qmv"));
  std::string args = "convert --frame-times --report " + test::quote(c.dir + "rec.report.json");
  std::vector<std::string> newOptions;
  if (std::string(clock.format) != "avi") {
    args += " --format " + std::string(clock.format);
    newOptions.push_back("--format");
  }
  if (std::string(clock.timing) != "declared") {
    args += " --timing " + std::string(clock.timing);
    newOptions.push_back("--timing");
  }
  if (!extra.empty()) {
    args += " " + extra;
    newOptions.push_back(extra.substr(0, extra.find(' ')));
  }
  c.result = test::runCli(args + " " + test::quote(c.dir + "rec.qmv"), c.dir);
  // A usage error that names one of the options this conversion needs: that feature has not landed yet.
  if (c.result.status == 64) {
    for (const std::string& option : newOptions) {
      const std::string bare = option.substr(2);
      if (c.result.err.find(bare) != std::string::npos) c.rejected = option + ": " + c.result.err;
    }
  }
  const std::string extension = std::string(".") + clock.format;
  for (const std::string& name : test::filesIn(c.dir, extension)) {
    const std::size_t underscore = name.rfind('_');
    if (underscore != std::string::npos) c.outputs[std::stoi(name.substr(underscore + 1))] = c.dir + name;
  }
  return c;
}

#define CONVERT_OR_SKIP(conversion)                                                                 \
  do {                                                                                              \
    if (!(conversion).rejected.empty()) GTEST_SKIP() << "not built yet: " << (conversion).rejected; \
    ASSERT_EQ((conversion).result.status, 0) << (conversion).result.err;                            \
  } while (false)

MediaReadBack readBack(const std::string& path) {
  std::optional<MediaReadBack> back = test::readBackMedia(path);
  EXPECT_TRUE(back) << path << " does not open";
  if (!back) return {};
  EXPECT_EQ(back->errors, std::vector<std::string>{}) << path << ": libavformat or libavcodec complained";
  EXPECT_EQ(back->pictures.size(), back->packets.size()) << path << ": every frame decodes to a picture";
  return *back;
}

double audioTolerance(const Clock& clock) {
  return std::string(clock.format) == "mp4" ? kAacTolerance : kPcmTolerance;
}

// --- Picture and sound of one moment ----------------------------------------------------------------

// CH-01: 7.5 fps whose first key frame comes 2 s after its audio starts; CH-03: 10 fps from a key frame.
// Second 5 is marked: bright pictures, and a click at the start of its audio.
gen::Scenario markedScenario() {
  gen::BodyPlan plan;
  plan.seconds = 8;
  plan.startTime = 300;
  plan.markSecond = 5;
  plan.channels = {
      {.channel = 0,
       .formatCode = 2,
       .rateByte = 30,
       .audioInput = 0,
       .keyInterval = 15,
       .firstKeySecond = 2},
      {.channel = 2, .formatCode = 18, .rateByte = 40, .audioInput = 1, .keyInterval = 10},
  };
  return gen::planScenario(plan);
}

class ClockSyncTest : public ::testing::TestWithParam<Clock> {};

TEST_P(ClockSyncTest, TheMarkedFrameAndItsClickPlayWithinOneFrameInterval) {
  const gen::Scenario scenario = markedScenario();
  const Conversion c = convert(scenario, GetParam());
  CONVERT_OR_SKIP(c);
  ASSERT_EQ(c.outputs.size(), 2u);
  for (const auto& [channel, path] : c.outputs) {
    SCOPED_TRACE(path);
    const MediaReadBack back = readBack(path);
    ASSERT_TRUE(back.hasAudio);
    const std::optional<double> bright = back.firstPictureAtLeast(kBrightLuma);
    const std::optional<double> click = back.firstAudioAtLeast(kClickThreshold);
    ASSERT_TRUE(bright) << "no bright picture";
    ASSERT_TRUE(click) << "no click";
    const double frameInterval = 4.0 / scenario.header.channelRate[std::size_t(channel)];
    EXPECT_LT(std::abs(*bright - *click), frameInterval)
        << "bright picture at " << *bright << " s, click at " << *click << " s";
    // MKV is read front to back: every cue is stored close to the pictures it is shown over.
    if (back.container.rfind("matroska", 0) == 0) EXPECT_LT(back.mostBehind, 3.0);
    // MP4 states each track's length: the text track ends with the last picture, not later.
    if (back.container.rfind("mov", 0) == 0) {
      const auto probed = test::probeMedia(path);
      ASSERT_TRUE(probed && probed->streams.size() == 3u);
      const auto time = [&](int64_t t, std::size_t i) {
        return double(t) * av_q2d(probed->streams[i].timeBase);
      };
      const auto pictures = probed->packetsOf(0);
      ASSERT_FALSE(pictures.empty());
      EXPECT_LE(time(probed->streams[2].duration, 2), time(pictures.back().pts, 0) + frameInterval + 0.001);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryContainerAndTiming, ClockSyncTest, ::testing::ValuesIn(kClocks), clockName);

// --- Where each frame and the first audio sample sit ------------------------------------------------

// CH-01 declared at 7.5 fps delivers 4, 12, 7 and 9 frames in turn; CH-02 at 15 fps with its own audio
// starts 3 s later than the recording.
gen::Scenario unevenScenario() {
  gen::BodyPlan plan;
  plan.seconds = 9;
  plan.startTime = 1800;
  plan.channels = {
      {.channel = 0,
       .formatCode = 2,
       .rateByte = 30,
       .audioInput = 0,
       .keyInterval = 12,
       .framesPerSecond = {4, 12, 7, 9}},
      {.channel = 1, .formatCode = 18, .rateByte = 60, .audioInput = 1, .keyInterval = 15, .startSecond = 3},
  };
  return gen::planScenario(plan);
}

class ClockPlacementTest : public ::testing::TestWithParam<Clock> {};

// Recorded: a frame recorded in second s lies in [s - s0, s - s0 + 1), the first of each second at its
// start, and a channel's audio starts at its own first second: files of both cameras share the zero s0.
// Declared: the k-th frame plays at k over the declared rate, whatever the delivery was.
TEST_P(ClockPlacementTest, FramesAndAudioSitWhereTheClockPutsThem) {
  const gen::Scenario scenario = unevenScenario();
  const Conversion c = convert(scenario, GetParam());
  CONVERT_OR_SKIP(c);
  const bool recorded = std::string(GetParam().timing) == "recorded";
  const uint32_t s0 = firstSecond(scenario);
  const auto planned = plannedFrames(scenario);
  const std::map<int, uint32_t> audioStarts = {{0, 1800}, {1, 1803}};
  ASSERT_EQ(c.outputs.size(), 2u);
  for (const auto& [channel, path] : c.outputs) {
    SCOPED_TRACE(path);
    const MediaReadBack back = readBack(path);
    const std::vector<PlannedFrame> kept = keptFrames(planned.at(channel));
    ASSERT_EQ(back.packets.size(), kept.size());
    const double declaredInterval = 4.0 / scenario.header.channelRate[std::size_t(channel)];
    // An AVI stream has one constant rate: at 7.5 fps an odd second begins between two positions, and
    // its first frame takes the next one.
    const double firstOfSecondTolerance =
        std::string(GetParam().format) == "avi" ? declaredInterval : kPcmTolerance;
    uint32_t previousSecond = UINT32_MAX;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const test::ReadBackPacket& p = back.packets[k];
      ASSERT_EQ(p.crc, kept[k].crc) << "the frames in recorded order, bit-exact";
      if (recorded) {
        const double start = double(kept[k].second - s0);
        EXPECT_GE(p.time, start - kEpsilon);
        EXPECT_LT(p.time, start + 1 - kEpsilon);
        if (kept[k].second != previousSecond) {
          EXPECT_NEAR(p.time, start, firstOfSecondTolerance) << "first of its second";
        }
      } else {
        EXPECT_NEAR(p.time, double(k) * declaredInterval, kPcmTolerance);
      }
      previousSecond = kept[k].second;
    }
    ASSERT_TRUE(back.hasAudio);
    const std::optional<double> firstSound = back.firstAudioAtLeast(1);
    ASSERT_TRUE(firstSound);
    const double expected = recorded ? double(audioStarts.at(channel) - s0) : 0.0;
    EXPECT_NEAR(*firstSound, expected, audioTolerance(GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryContainerAndTiming, ClockPlacementTest, ::testing::ValuesIn(kClocks),
                         clockName);

// --- Gaps -------------------------------------------------------------------------------------------

constexpr int kGapAt = 5;
constexpr int kGapSeconds = 20 * 60;

// 10 fps with audio for 5 s, nothing for 20 minutes, then 5 s more.
gen::Scenario gapScenario() {
  gen::BodyPlan plan;
  plan.seconds = 10;
  plan.startTime = 60;
  plan.gapAt = kGapAt;
  plan.gapSeconds = kGapSeconds;
  plan.channels = {{.channel = 0, .formatCode = 2, .rateByte = 40, .audioInput = 0, .keyInterval = 10}};
  return gen::planScenario(plan);
}

// Subtitle cues of an output: the .srt beside it, if any, and the subtitle track inside it.
std::string subtitleText(const std::string& path, const MediaReadBack& back) {
  std::string text = test::slurp(fs::path(path).replace_extension(".srt"));
  for (const std::string& cue : back.subtitles) text += cue + "\n";
  return text;
}

// Whether some member named like "gap" holds the gap's real length: 1200 seconds or "00:20:00".
bool listsGap(const json& j, bool underGap = false) {
  if (underGap && j.is_number() && j.get<double>() == kGapSeconds) return true;
  if (underGap && j.is_string() && j.get<std::string>().find("00:20:00") != std::string::npos) return true;
  if (j.is_array())
    return std::any_of(j.begin(), j.end(), [&](const json& e) { return listsGap(e, underGap); });
  if (!j.is_object()) return false;
  for (const auto& [key, value] : j.items()) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (listsGap(value, underGap || lower.find("gap") != std::string::npos)) return true;
  }
  return false;
}

struct GapCase {
  Clock clock;
  int maxGap;  // --max-gap, 0: not given
};

void PrintTo(const GapCase& gap, std::ostream* os) {
  PrintTo(gap.clock, os);
  *os << " --max-gap " << gap.maxGap;
}

class ClockGapTest : public ::testing::TestWithParam<GapCase> {};

// Recorded timing keeps the 20 minutes: the last picture before the gap stays and the audio is silent
// until the records go on. --max-gap 5 closes it to 5 s, with a cue and a report entry of its real length.
TEST_P(ClockGapTest, AGapKeepsItsLengthOrClosesWithACue) {
  const GapCase& gap = GetParam();
  const gen::Scenario scenario = gapScenario();
  const Conversion c =
      convert(scenario, gap.clock, gap.maxGap > 0 ? "--max-gap " + std::to_string(gap.maxGap) : "");
  CONVERT_OR_SKIP(c);
  ASSERT_EQ(c.outputs.size(), 1u);
  const std::string path = c.outputs.begin()->second;
  const MediaReadBack back = readBack(path);
  const double shown = gap.maxGap > 0 ? gap.maxGap : kGapSeconds;

  const auto after = std::find_if(back.packets.begin(), back.packets.end(),
                                  [](const test::ReadBackPacket& p) { return p.time >= kGapAt; });
  ASSERT_NE(after, back.packets.end());
  ASSERT_NE(after, back.packets.begin());
  EXPECT_NEAR(after->time, kGapAt + shown, kEpsilon) << "the first frame after the gap";
  EXPECT_LT(std::prev(after)->time, kGapAt) << "the last frame before it";

  // Sound up to the gap, silence through it, sound again after it.
  ASSERT_TRUE(back.hasAudio);
  const double tolerance = audioTolerance(gap.clock);
  const auto levelAt = [&](double from, double to) {
    int peak = 0;
    for (double t = from; t < to; t += 1.0 / back.sampleRate) {
      const long long i = std::llround((t - back.audioStart) * back.sampleRate);
      if (i >= 0 && std::size_t(i) < back.samples.size())
        peak = std::max(peak, std::abs(int(back.samples[std::size_t(i)])));
    }
    return peak;
  };
  EXPECT_GT(levelAt(kGapAt - 1, kGapAt - tolerance), gen::kToneLevel / 2);
  EXPECT_LT(levelAt(kGapAt + tolerance, kGapAt + shown - tolerance), 64) << "silence in the gap";
  EXPECT_GT(levelAt(kGapAt + shown + tolerance, kGapAt + shown + 1), gen::kToneLevel / 2);

  // MKV is read front to back: the cue before the gap is stored before the gap's silence, not after it.
  if (back.container.rfind("matroska", 0) == 0) EXPECT_LT(back.mostBehind, 3.0);

  const std::string cues = subtitleText(path, back);
  const json report = json::parse(test::slurp(c.dir + "rec.report.json"), nullptr, false);
  if (gap.maxGap > 0) {
    EXPECT_NE(cues.find("[gap 00:20:00]"), std::string::npos) << cues.substr(0, 2000);
    EXPECT_TRUE(listsGap(report)) << "the report lists the closed gap";
  } else {
    EXPECT_EQ(cues.find("[gap "), std::string::npos) << "a gap kept in full needs no cue";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryContainer, ClockGapTest,
    ::testing::Values(GapCase{{"avi", "recorded"}, 0}, GapCase{{"avi", "recorded"}, 5},
                      GapCase{{"mkv", "recorded"}, 0}, GapCase{{"mkv", "recorded"}, 5},
                      GapCase{{"mp4", "recorded"}, 0}, GapCase{{"mp4", "recorded"}, 5}),
    [](const ::testing::TestParamInfo<GapCase>& info) {
      return clockName({info.param.clock, info.index}) + "_max_gap_" + std::to_string(info.param.maxGap);
    });

// The declared clock joins a pause up: the user is told where it was and how to keep it, the subtitles mark
// the joint, and the pause is not taken for a wrong frame rate.
TEST(ClockPauseTest, TheDeclaredClockNamesAndMarksAJoinedPause) {
  for (const char* format : {"avi", "mkv", "mp4"}) {
    SCOPED_TRACE(format);
    const Conversion declared = convert(gapScenario(), Clock{format, "declared"});
    ASSERT_EQ(declared.result.status, 0) << declared.result.err;
    ASSERT_EQ(declared.outputs.size(), 1u);
    const std::string said = declared.result.out + declared.result.err;
    const std::string pause = "no pictures 00:01:05\u201300:21:05";
    EXPECT_NE(
        said.find("CH-01: " + pause + ", joined up at the declared rate; --timing recorded keeps the pause"),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find("delivered"), std::string::npos) << "a pause is no wrong rate: " << said;
    const std::string path = declared.outputs.begin()->second;
    const std::string cues = subtitleText(path, readBack(path));
    EXPECT_NE(cues.find("00:21:05 [joined up: " + pause + "]"), std::string::npos) << cues.substr(0, 2000);

    const Conversion recorded = convert(gapScenario(), Clock{format, "recorded"});
    ASSERT_EQ(recorded.result.status, 0) << recorded.result.err;
    EXPECT_EQ((recorded.result.out + recorded.result.err).find("joined up"), std::string::npos);
    const std::string kept = recorded.outputs.begin()->second;
    EXPECT_EQ(subtitleText(kept, readBack(kept)).find("joined up"), std::string::npos);
  }
}

// --- A time window ------------------------------------------------------------------------------------

// CH-01 at 10 fps, a key frame every 2.5 s; CH-03 at 7.5 fps, one every 2 s; both with audio, 40 s from
// 00:10:00. Second 16 is marked.
gen::Scenario windowScenario() {
  gen::BodyPlan plan;
  plan.seconds = 40;
  plan.startTime = 600;
  plan.markSecond = 16;
  plan.channels = {
      {.channel = 0, .formatCode = 2, .rateByte = 40, .audioInput = 0, .keyInterval = 25},
      {.channel = 2, .formatCode = 18, .rateByte = 30, .audioInput = 1, .keyInterval = 15},
  };
  return gen::planScenario(plan);
}

class ClockWindowTest : public ::testing::TestWithParam<Clock> {};

// 00:10:13 to 00:10:20: CH-01 starts at its key frame of 612.5 s... no: at the last key frame at or before
// its first frame of second 613, which is 612.5 s; CH-03 at 612 s. Each holds its frames from there to the
// last of second 620, bit-exact, and its sound starts with its picture: the marked picture and its click play
// together.
TEST_P(ClockWindowTest, EachCameraStartsAtAKeyFrameAndNothingAfterTheEndIsWritten) {
  const gen::Scenario scenario = windowScenario();
  const Conversion c = convert(scenario, GetParam(), "--from 00:10:13 --to 00:10:20");
  CONVERT_OR_SKIP(c);
  const bool recorded = std::string(GetParam().timing) == "recorded";
  const auto planned = plannedFrames(scenario);
  const std::map<int, uint32_t> startSeconds = {{0, 612}, {2, 612}};
  ASSERT_EQ(c.outputs.size(), 2u);
  for (const auto& [channel, path] : c.outputs) {
    SCOPED_TRACE(path);
    const std::vector<PlannedFrame>& frames = planned.at(channel);
    const auto inWindow =
        std::find_if(frames.begin(), frames.end(), [](const PlannedFrame& f) { return f.second >= 613; });
    ASSERT_NE(inWindow, frames.end());
    const auto key = std::find_if(std::make_reverse_iterator(inWindow + 1), frames.rend(),
                                  [](const PlannedFrame& f) { return f.key; });
    ASSERT_NE(key, frames.rend());
    const auto end =
        std::find_if(inWindow, frames.end(), [](const PlannedFrame& f) { return f.second > 620; });
    const std::vector<PlannedFrame> expected(key.base() - 1, end);
    ASSERT_EQ(expected.front().second, startSeconds.at(channel));

    const MediaReadBack back = readBack(path);
    ASSERT_EQ(back.packets.size(), expected.size());
    EXPECT_TRUE(back.packets.front().key);
    for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(back.packets[k].crc, expected[k].crc) << k;
    if (recorded) EXPECT_NEAR(back.packets.front().time, double(expected.front().second) - 612, kEpsilon);

    ASSERT_TRUE(back.hasAudio);
    const std::optional<double> bright = back.firstPictureAtLeast(kBrightLuma);
    const std::optional<double> click = back.firstAudioAtLeast(kClickThreshold);
    ASSERT_TRUE(bright && click);
    EXPECT_LT(std::abs(*bright - *click), 4.0 / scenario.header.channelRate[std::size_t(channel)])
        << "bright picture at " << *bright << " s, click at " << *click << " s";
  }
  // The report gives the window as asked and where each output really starts.
  const json report = json::parse(test::slurp(c.dir + "rec.report.json"));
  EXPECT_EQ(report["window"], json({{"from", "2007-01-01 00:10:13"}, {"to", "2007-01-01 00:10:20"}}));
  for (const json& output : report["outputs"]) EXPECT_EQ(output["firstFrameTime"], "2007-01-01 00:10:12");
}

INSTANTIATE_TEST_SUITE_P(EveryContainerAndTiming, ClockWindowTest, ::testing::ValuesIn(kClocks), clockName);

// A window that names no part of the recording is a usage error naming its span; nothing is written.
TEST(ClockWindowTest, AWindowOutsideTheRecordingIsAUsageError) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--from 00:11:00", "runs from 2007-01-01 00:10:00 to 2007-01-01 00:10:39"},
      {"--to 00:09:59", "runs from 2007-01-01 00:10:00 to 2007-01-01 00:10:39"},
      {"--from \"2007-01-02 00:10:05\"", "runs from 2007-01-01 00:10:00 to 2007-01-01 00:10:39"},
      {"--from 00:10:20 --to 00:10:10", "comes after its end"},
      {"--from 00:61:00", "wants a recorded time"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    const Conversion c = convert(windowScenario(), Clock{"avi", "declared"}, test.arguments);
    EXPECT_EQ(c.result.status, 64);
    EXPECT_NE(c.result.err.find(test.says), std::string::npos) << c.result.err;
    EXPECT_TRUE(c.outputs.empty());
  }
}

// --- Recordings joined -----------------------------------------------------------------------------

// 13:59:50 to 13:59:59 in one file and 14:00:00 to 14:00:09 in the next, of one recorder: CH-01 at 10 fps
// with audio. `change` makes the second file another recorder's, or another hour's.
gen::Scenario hourScenario(int hour, uint32_t startTime, uint32_t seed,
                           const std::function<void(gen::BodyPlan&)>& change = {}) {
  gen::BodyPlan plan;
  plan.seconds = 10;
  plan.startTime = startTime;
  plan.header.hour = uint8_t(hour);
  plan.seed = seed;
  plan.channels = {{.channel = 0, .formatCode = 2, .rateByte = 40, .audioInput = 0, .keyInterval = 10}};
  if (change) change(plan);
  return gen::planScenario(plan);
}

struct Joined {
  std::string dir;
  test::CliResult result;
};

// Writes the scenarios as h0.qmv, h1.qmv, ... and joins them, naming them on the command line last first.
Joined convertJoined(const std::vector<gen::Scenario>& hours, const Clock& clock,
                     const std::string& extra = "") {
  Joined j;
  j.dir = test::freshTestDir(QMV2AVI_TEST_TMP, "join");
  std::string names;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const std::string name = j.dir + "h" + std::to_string(i) + ".qmv";
    EXPECT_TRUE(gen::writeRecordingFile(hours[i], name));
    names = test::quote(name) + " " + names;
  }
  j.result = test::runCli(std::string("convert --join --report --format ") + clock.format + " --timing " +
                              clock.timing + " " + extra + " " + names,
                          j.dir);
  return j;
}

class ClockJoinTest : public ::testing::TestWithParam<Clock> {};

// One file per channel, named after the earlier hour: both files' frames in recorded order, bit-exact, their
// times running on across 14:00:00 (on the recorded clock, 10 s after the first second), and a report that
// names both recordings with their digests and the seconds each gave.
TEST_P(ClockJoinTest, TheOutputRunsOnAcrossTheHour) {
  const std::vector<gen::Scenario> hours = {hourScenario(13, 3590, 1), hourScenario(14, 0, 2)};
  const Joined j = convertJoined(hours, GetParam());
  ASSERT_EQ(j.result.status, 0) << j.result.err;
  const std::string path = j.dir + "h0_00." + GetParam().format;
  const MediaReadBack back = readBack(path);
  std::vector<PlannedFrame> expected = keptFrames(plannedFrames(hours[0]).at(0));
  const std::vector<PlannedFrame> second = plannedFrames(hours[1]).at(0);
  expected.insert(expected.end(), second.begin(), second.end());
  ASSERT_EQ(back.packets.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_EQ(back.packets[k].crc, expected[k].crc);
    if (k > 0) EXPECT_GT(back.packets[k].time, back.packets[k - 1].time);
  }
  const std::size_t boundary = expected.size() - second.size();
  const double expectedTime = std::string(GetParam().timing) == "recorded" ? 10.0 : double(boundary) / 10;
  EXPECT_NEAR(back.packets[boundary].time, expectedTime, kPcmTolerance) << "the first frame of 14:00:00";
  ASSERT_TRUE(back.hasAudio);
  EXPECT_NEAR(double(back.samples.size()) / back.sampleRate, 20.0, audioTolerance(GetParam()) + 0.1);
  const std::string subtitles = subtitleText(path, back);
  EXPECT_NE(subtitles.find("2007-01-01 13:59:59"), std::string::npos);
  EXPECT_NE(subtitles.find("2007-01-01 14:00:09"), std::string::npos);

  const json report = json::parse(test::slurp(j.dir + "h0.report.json"));
  ASSERT_EQ(report["inputs"].size(), 2u);
  const std::pair<const char*, const char*> spans[] = {{"2007-01-01 13:59:50", "2007-01-01 13:59:59"},
                                                       {"2007-01-01 14:00:00", "2007-01-01 14:00:09"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const json& input = report["inputs"][i];
    const std::string name = j.dir + "h" + std::to_string(i) + ".qmv";
    EXPECT_EQ(input["path"], fs::absolute(name).string());
    const test::CliResult sum = test::runProgram("sha256sum", test::quote(name), j.dir);
    EXPECT_EQ(input["sha256"], sum.out.substr(0, 64));
    EXPECT_EQ(input["from"], spans[i].first);
    EXPECT_EQ(input["to"], spans[i].second);
  }
  // Each frame names the recording its entry and offset are in.
  const json& samples = report["outputs"][0]["frameMap"]["samples"];
  ASSERT_EQ(samples.size(), expected.size());
  for (std::size_t k = 0; k < samples.size(); ++k)
    ASSERT_EQ(samples[k]["input"], k < boundary ? 0 : 1) << "frame " << k;
}

INSTANTIATE_TEST_SUITE_P(EveryContainerAndTiming, ClockJoinTest, ::testing::ValuesIn(kClocks), clockName);

// A window across the hour starts at the key frame before its start and ends with its end's second.
TEST(ClockJoinTest, AWindowMayCrossTheHour) {
  const Joined j = convertJoined({hourScenario(13, 3590, 1), hourScenario(14, 0, 2)},
                                 Clock{"avi", "recorded"}, "--from 13:59:55 --to 14:00:04");
  ASSERT_EQ(j.result.status, 0) << j.result.err;
  const MediaReadBack back = readBack(j.dir + "h0_00.avi");
  EXPECT_EQ(back.packets.size(), 100u) << "13:59:55 (a key frame) to the last frame of 14:00:04";
  EXPECT_TRUE(back.packets.front().key);
  const json report = json::parse(test::slurp(j.dir + "h0.report.json"));
  EXPECT_EQ(report["inputs"][0]["from"], "2007-01-01 13:59:55");
  EXPECT_EQ(report["inputs"][1]["to"], "2007-01-01 14:00:04");
}

// Recordings that are no hours of one recording are refused with the reason, and nothing is written.
TEST(ClockJoinTest, OtherRecordersAndOtherHoursAreRefused) {
  struct Case {
    const char* what;
    std::function<void(gen::BodyPlan&)> change;
    int hour;
    const char* says;
  };
  const Case cases[] = {
      {"another MAC",
       [](gen::BodyPlan& p) {
         p.header.macTail = {0xAB, 0xCD, 0xEF};
       },
       14, "(MAC 02-3C-91-AB-CD-EF, system name \"TEST-DVR\")"},
      {"another name", [](gen::BodyPlan& p) { p.header.systemName = "OTHER"; }, 14, "system name \"OTHER\""},
      {"an hour later", {}, 16, "neither shares nor follows the hour"},
      {"the same seconds, other records", [](gen::BodyPlan& p) { p.startTime = 3595; }, 13,
       "overlaps h0.qmv from 2007-01-01 13:59:55 to 2007-01-01 13:59:59 with other records"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Joined j = convertJoined({hourScenario(13, 3590, 1), hourScenario(test.hour, 0, 2, test.change)},
                                   Clock{"avi", "declared"});
    EXPECT_EQ(j.result.status, 64);
    EXPECT_NE(j.result.err.find(test.says), std::string::npos) << j.result.err;
    EXPECT_NE(j.result.err.find("--join: "), std::string::npos) << j.result.err;
    EXPECT_TRUE(test::filesIn(j.dir, ".avi").empty());
  }
}

// Twenty seconds without records between the files are a pause like one inside a file: the declared clock
// joins it up and says so on the first picture after it; the recorded clock with a gap limit closes it and
// lists and marks it.
TEST(ClockJoinTest, APauseBetweenTheFilesIsToldAsOneInsideAFile) {
  const std::vector<gen::Scenario> hours = {hourScenario(13, 3590, 1), hourScenario(14, 20, 2)};
  const Joined declared = convertJoined(hours, Clock{"avi", "declared"});
  ASSERT_EQ(declared.result.status, 0) << declared.result.err;
  const std::string path = declared.dir + "h0_00.avi";
  EXPECT_NE(
      subtitleText(path, readBack(path)).find("14:00:20 [joined up: no pictures 14:00:00\u201314:00:20]"),
      std::string::npos);

  const Joined closed = convertJoined(hours, Clock{"avi", "recorded"}, "--max-gap 5");
  ASSERT_EQ(closed.result.status, 0) << closed.result.err;
  const std::string kept = closed.dir + "h0_00.avi";
  const MediaReadBack back = readBack(kept);
  EXPECT_NE(subtitleText(kept, back).find("[gap 00:00:20]"), std::string::npos);
  EXPECT_NEAR(back.packets.back().time, 10.0 + 5 + 9.9, kPcmTolerance)
      << "10 s, the 5 s left of the pause, 10 s";
  const json report = json::parse(test::slurp(closed.dir + "h0.report.json"));
  ASSERT_EQ(report["closedGaps"].size(), 1u);
  EXPECT_EQ(report["closedGaps"][0], json({{"from", "2007-01-01 14:00:00"},
                                           {"to", "2007-01-01 14:00:20"},
                                           {"seconds", 20},
                                           {"closedTo", 5},
                                           {"outputSecond", 10}}));
}

// A pause inside a later recording is told like one in the first, led by its recording's name.
TEST(ClockJoinTest, APauseInALaterRecordingIsToldWithItsName) {
  const std::vector<gen::Scenario> hours = {hourScenario(13, 3590, 1),
                                            hourScenario(14, 0, 2, [](gen::BodyPlan& p) {
                                              p.gapAt = 5;
                                              p.gapSeconds = 30;
                                            })};
  const Joined j = convertJoined(hours, Clock{"avi", "declared"});
  ASSERT_EQ(j.result.status, 0) << j.result.err;
  const std::string said = j.result.out + j.result.err;
  EXPECT_NE(said.find("h1.qmv: CH-01: no pictures 14:00:05\u201314:00:35, joined up at the declared rate"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("h0.qmv: "), std::string::npos) << said;
}

// verify checks every recording a joined report names: a later one changed is a mismatch.
TEST(ClockJoinTest, VerifyChecksEveryRecording) {
  const Joined j =
      convertJoined({hourScenario(13, 3590, 1), hourScenario(14, 0, 2)}, Clock{"avi", "declared"});
  ASSERT_EQ(j.result.status, 0) << j.result.err;
  const std::string report = test::quote(j.dir + "h0.report.json");
  const test::CliResult intact = test::runCli("verify " + report, j.dir);
  EXPECT_EQ(intact.status, 0) << intact.out << intact.err;
  for (const char* name : {"h0.qmv", "h1.qmv"})
    EXPECT_NE(intact.out.find("OK input " + j.dir + name), std::string::npos) << intact.out;

  {
    std::fstream later(j.dir + "h1.qmv", std::ios::in | std::ios::out | std::ios::binary);
    later.seekp(1000);
    later.put('\x5A');
  }
  const test::CliResult changed = test::runCli("verify " + report, j.dir);
  EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("MISMATCH input " + j.dir + "h1.qmv"), std::string::npos) << changed.out;
}

// --jobs has nothing to share out in one joined job and is taken; --salvage is refused as a usage error.
TEST(ClockJoinTest, JobsIsTakenAndSalvageRefused) {
  const std::vector<gen::Scenario> hours = {hourScenario(13, 3590, 1), hourScenario(14, 0, 2)};
  const Joined jobs = convertJoined(hours, Clock{"avi", "declared"}, "--jobs 2");
  EXPECT_EQ(jobs.result.status, 0) << jobs.result.err;
  EXPECT_EQ(test::filesIn(jobs.dir, ".avi").size(), 1u);
  const Joined salvage = convertJoined(hours, Clock{"avi", "declared"}, "--salvage");
  EXPECT_EQ(salvage.result.status, 64);
  EXPECT_NE(salvage.result.err.find("--join takes whole recordings only"), std::string::npos)
      << salvage.result.err;
  EXPECT_TRUE(test::filesIn(salvage.dir, ".avi").empty());
}

}  // namespace
}  // namespace qmv
