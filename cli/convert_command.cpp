// The `convert` subcommand: one video file per channel of each recording, pass-through or re-encoded.
#include "cli/convert_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/batch_runner.h"
#include "cli/console.h"
#include "cli/convert_options.h"
#include "cli/exit_codes.h"
#include "cli/text_format.h"
#include "convert/recorded_moment.h"
#include "convert/recorded_time.h"
#include "job/conversion_job.h"
#include "output/encoder_fit.h"
#include "recording/recording_format.h"
#include "recording/utf8_path.h"
#include "transcode/caption_burner.h"
#include "transcode/compress_options.h"

extern "C" {
#include <libavutil/log.h>
}

namespace qmv::cli {
namespace {

// Each job holds a decoder, an encoder and open files per channel; more than this only thrashes.
constexpr int kMaxJobs = 64;

// The command line as given; checked into ConvertOptions by prepareOptions.
struct ConvertArguments {
  // Positional FILE arguments, kept as typed; prepareOptions copies them into options.inputs and
  // runConvert expands them.
  std::vector<std::string> paths;
  std::string outputDir;
  std::string channels;
  // Only "divx" or "DIVX" selects the DivX code in prepareOptions; every other value, this default
  // included, gives XviD.
  std::string codec = "xvid";
  std::string format = "avi";
  // Empty means pass-through; a name switches prepareOptions to re-encoding with that encoder.
  std::string reencode;
  std::optional<int> quality;
  std::optional<std::string> bitRate;
  std::optional<int> keyInterval;
  bool burnIn = false;
  bool forWeb = false;
  bool listEncoders = false;
  bool overwrite = false;
  bool noTimestamps = false;
  bool frameTimes = false;
  bool salvage = false;
  // --report takes zero or one value, so an empty string here can mean "--report alone" or "no
  // --report"; reportGiven tells the two apart.
  std::string report;
  // Set in the subcommand callback from the option's count, just before runConvert.
  bool reportGiven = false;
  std::string progress = "bar";
  std::optional<int> jobs;  // none: one per core
  std::string timing = "declared";
  // Accepted only with --timing recorded; prepareOptions rejects it otherwise.
  std::optional<uint32_t> maxGap;
  std::optional<std::string> utcOffset;
  // Only the text form is checked at parse time; each recording resolves it against its own day
  // later.
  std::string from;
  std::string to;
  bool join = false;
};

// Writes the message to stderr behind the subcommand's prefix and returns kExitUsage, so that int
// and optional<int> callers alike can `return usageError(...)`.
int usageError(const std::string& message) {
  std::cerr << "qmv2avi-cli convert: " << consoleText(message) << "\n";
  return kExitUsage;
}

// "800000", "800k", "2.5M" bits per second.
std::optional<int64_t> parseBitRate(const std::string& text) {
  // stod reads the longest leading number and stores in `used` how many characters it took; the
  // rest must be a unit or nothing. Example "2.5M": value 2.5, used 3, unit "M", 2.5e6 bits, so
  // 2500000.
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    // stod throws for text with no number at all, like "k", and for out-of-range values.
    return std::nullopt;
  }
  double scale = 1;
  // "800x" leaves unit "x", which matches no case, so it is refused; units are one letter only.
  const std::string unit = text.substr(used);
  if (unit == "k" || unit == "K") {
    scale = 1e3;
  } else if (unit == "m" || unit == "M") {
    scale = 1e6;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  const double bits = value * scale;
  // Written as a negated range test so that NaN, which stod accepts from "nan" and which fails
  // every comparison, is refused too; "inf" fails the upper bound.
  if (!(bits >= 1000 && bits <= 1e10)) return std::nullopt;
  // The cast truncates fractions: "1.0005k" gives 1000.5 bits and returns 1000.
  return int64_t(bits);
}

// libavformat's own complaints while encoders are tried against muxers: the tool says what it found itself.
class QuietLibav {
 public:
  // Saves the current level and silences libav for this object's lifetime; the destructor puts the
  // saved level back.
  QuietLibav() : level_(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }
  ~QuietLibav() { av_log_set_level(level_); }
  // Copying is disabled so that only one destructor restores the saved level.
  QuietLibav(const QuietLibav&) = delete;
  QuietLibav& operator=(const QuietLibav&) = delete;

 private:
  int level_;
};

// Prints one line per available encoder: name, fourcc text, description, traits in brackets and
// the containers it fits, or "none".
void listEncoders() {
  const QuietLibav quiet;
  for (const EncoderInfo& encoder : availableEncoders()) {
    // Each trait is added with a leading space; substr(1) below drops the first one, so lossless
    // plus quality prints "[lossless --quality]".
    std::string traits;
    if (encoder.lossless) traits += " lossless";
    if (encoder.usesQuality) traits += " --quality";
    if (encoder.usesBitRate) traits += " --bitrate";
    std::string containers;
    for (const Container container : containersFitting(encoder.name))
      containers += std::string(containers.empty() ? "" : ",") + containerName(container);
    std::printf("%-14s %s  %s%s%s  (--format %s)\n", encoder.name.c_str(),
                fourccToString(encoder.fourcc).c_str(), encoder.description.c_str(),
                traits.empty() ? "" : " [", traits.empty() ? "" : (traits.substr(1) + "]").c_str(),
                containers.empty() ? "none" : containers.c_str());
  }
}

// Takes the arguments into options. The option validators have checked every value already; what is
// left is what no single option can say.
std::optional<int> prepareOptions(const ConvertArguments& args, ConvertOptions& options) {
  // "--report demo.qmv" gives --report its optional FILE and leaves no recording: say so, not that none was
  // given.
  if (args.paths.empty() && args.reportGiven && !args.report.empty())
    return usageError("--report took \"" + args.report +
                      "\" as the report's FILE, and no recording is left; write --report=FILE, or put the "
                      "recording first: convert " +
                      args.report + " --report");
  // Returns a value only to stop: a usage exit code with the message already printed; nullopt
  // means the options are complete.
  if (args.paths.empty()) return usageError("a recording FILE is required");
  options.inputs = args.paths;
  options.outputDir = args.outputDir;
  options.overwrite = args.overwrite;
  options.timestamps = !args.noTimestamps;
  options.frameTimes = args.frameTimes;
  options.salvage = args.salvage;
  options.from = args.from;
  options.to = args.to;
  options.join = args.join;
  // Checked before salvage so that a lone --join recording gets this message first.
  if (args.join && args.paths.size() < 2) return usageError("--join wants two or more recordings");
  // A damaged hour is recovered on its own: salvage's estimated times and gaps do not join a timeline.
  // (--jobs is harmless: the joined recordings are one job.)
  if (args.join && args.salvage)
    return usageError("--join takes whole recordings only; convert a damaged one on its own with --salvage");
  // Left unset when --report is absent; an empty string means "--report" without FILE.
  if (args.reportGiven) options.report = args.report;
  options.jsonProgress = args.progress == "json";
  // hardware_concurrency may report 0, so the clamp keeps at least one job; 128 cores give 64.
  options.jobs =
      args.jobs ? *args.jobs : int(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kMaxJobs)));
  // The channel validator has already accepted the list, so parsing succeeds here.
  if (!args.channels.empty()) options.channelMask = parseChannelList(args.channels);
  // The IsMember check limits --format to avi, mkv and mp4, so the AVI fallback is not reached
  // from the command line.
  options.settings.container = containerNamed(args.format).value_or(Container::kAvi);
  options.settings.passThroughFourcc =
      args.codec == "divx" || args.codec == "DIVX" ? PassThroughFourcc::kDivx : PassThroughFourcc::kXvid;

  ConversionSettings& settings = options.settings;
  // Anything but "recorded" is the declared clock; IsMember allows only these two words.
  settings.timing = args.timing == "recorded" ? Timing::kRecorded : Timing::kDeclared;
  // The validator accepted this text, so parseUtcOffset yields a value here.
  if (args.utcOffset) settings.utcOffsetMinutes = parseUtcOffset(*args.utcOffset);
  if (args.maxGap) {
    // The declared clock has no pauses: its records follow one another at the declared rate.
    if (settings.timing != Timing::kRecorded) return usageError("--max-gap goes with --timing recorded");
    settings.maxGapSeconds = *args.maxGap;
  }
  // Checked before the --for-web branch, so it holds for both ways of re-encoding.
  if (args.burnIn && !CaptionBurner::available())
    return usageError("--burn-in needs FFmpeg's drawtext filter, which this build of the tool lacks");
  // --for-web excludes --format and --reencode, and --quality, --bitrate and --keyint need
  // --reencode, so none of them can reach this branch; chooseForWeb fills the settings instead.
  if (args.forWeb) {
    if (!findEncoder(webCompressOptions().encoder))
      return usageError("--for-web needs the " + webCompressOptions().encoder +
                        " encoder, which this build of the tool lacks");
    chooseForWeb(settings);
    settings.burnIn = args.burnIn;
    // Returns before the --reencode settings below, which --for-web never uses.
    return std::nullopt;
  }
  // Without --reencode or --for-web the video is passed through.
  if (args.reencode.empty()) {
    // Pass-through keeps every recorded frame as it is; a caption would change them.
    if (args.burnIn)
      return usageError("--burn-in goes with --reencode or --for-web: pass-through never changes a frame");
    return std::nullopt;
  }
  // Unknown names are caught here, not by a CLI11 check.
  const std::optional<EncoderInfo> encoder = findEncoder(args.reencode);
  if (!encoder) return usageError("unknown encoder \"" + args.reencode + "\" (see --list-encoders)");
  // A muxer that refuses the encoder's stream would fail on the first file; say so before anything starts.
  const QuietLibav quiet;
  // On a misfit, every available encoder is tried against the chosen container so the message can
  // name alternatives; the list is empty when none fits.
  if (const Status fits = checkEncoderFits(encoder->name, settings.container); !fits) {
    std::string fitting;
    for (const EncoderInfo& other : availableEncoders())
      if (checkEncoderFits(other.name, settings.container))
        fitting += (fitting.empty() ? "" : ", ") + other.name;
    return usageError(fits.error().message + "; encoders for " + containerTitle(settings.container) +
                      " files: " + fitting);
  }
  settings.videoMode = VideoMode::kReEncode;
  settings.compressOptions.encoder = encoder->name;
  settings.compressOptions.fourcc = encoder->fourcc;
  settings.burnIn = args.burnIn;
  if (args.quality) settings.compressOptions.quality = *args.quality;
  // The --bitrate validator already ran parseBitRate, so this parse succeeds and only unwraps the
  // value.
  if (args.bitRate) {
    if (const std::optional<int64_t> bits = parseBitRate(*args.bitRate)) {
      settings.compressOptions.bitRate = *bits;
    }
  }
  if (args.keyInterval) settings.compressOptions.keyFrameInterval = *args.keyInterval;
  return std::nullopt;
}

// Order matters: --list-encoders is answered before prepareOptions, so it needs no FILE and no
// other valid option.
int runConvert(const ConvertArguments& args) {
  // Encoder probing and muxing chatter would bury the tool's own lines.
  av_log_set_level(AV_LOG_ERROR);
  if (args.listEncoders) {
    listEncoders();
    return kExitOk;
  }
  ConvertOptions options;
  if (const std::optional<int> usage = prepareOptions(args, options)) return *usage;

  // The report check below counts the expanded inputs, so one folder argument holding several
  // recordings counts as several.
  const ExpandedInputs expanded = expandInputs(options.inputs);
  std::error_code ec;
  // is_directory with an error code returns false on failure, so a path that does not exist yet
  // counts as a file and is refused when there are two or more recordings.
  if (options.report && !options.report->empty() && expanded.inputs.size() > 1 &&
      !std::filesystem::is_directory(pathFromUtf8(*options.report), ec)) {
    return usageError(
        "--report=FILE names one file for " + std::to_string(expanded.inputs.size()) +
        " recordings; give a folder, or --report alone for one report beside each input's files");
  }

  // StopRequests is tied to stop for this scope, so a signal during runBatch reaches the batch
  // through it.
  BatchStop stop;
  StopRequests requests(stop);
  const int status = runBatch(options, expanded, stop);
  // The exit status says what the files and the report say: only a run the signal cut short ends as 128+n.
  if (requests.received() != 0 && stop.cutShort()) return kExitSignalBase + requests.received();
  // A signal that arrived but did not cut the batch short leaves the batch's own status.
  return status;
}

}  // namespace

// CLI11 accepts a value when the lambda returns an empty string; any other string is the error
// shown, and "LIST" is the name shown in help.
CLI::Validator channelListValidator() {
  return CLI::Validator(
      [](std::string& list) -> std::string {
        if (parseChannelList(list)) return {};
        return "wants channel numbers 1 to 16 and ranges, like 1,3,5-8; got \"" + list + "\"";
      },
      "LIST");
}

// Turns a 1-based list into a bitmask, channel c into bit c-1. Example "1,3,5-8": bits 0, 2 and 4
// to 7, mask 0xF5. Overlaps just OR again; an empty list, spaces, a trailing comma or a reversed
// range like "8-5" are refused.
std::optional<uint32_t> parseChannelList(const std::string& list) {
  uint32_t mask = 0;
  std::size_t at = 0;
  auto number = [&](int& value) {
    std::size_t digits = 0;
    value = 0;
    // At most three digits per number, so long digit runs cannot overflow: "1234" reads 123, and
    // then either the range test or the comma test fails.
    while (at < list.size() && list[at] >= '0' && list[at] <= '9' && digits < 3) {
      value = value * 10 + (list[at++] - '0');
      ++digits;
    }
    // Zero digits, zero or a number above kChannelCount fail the whole list.
    return digits > 0 && value >= 1 && value <= format::kChannelCount;
  };
  while (true) {
    int first = 0, last = 0;
    if (!number(first)) return std::nullopt;
    last = first;
    if (at < list.size() && list[at] == '-') {
      ++at;
      if (!number(last) || last < first) return std::nullopt;
    }
    for (int c = first; c <= last; ++c) mask |= 1u << (c - 1);
    // The list must end right after a number or a range; any other character than a comma there is
    // refused.
    if (at == list.size()) return mask;
    if (list[at] != ',') return std::nullopt;
    ++at;
  }
}

// The arguments live in a shared_ptr that the callback captures, since CLI11 writes into them
// while parsing, after this function has returned; exitCode must outlive the parse too.
void addConvertCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ConvertArguments>();
  CLI::App* convert = app.add_subcommand(
      "convert", "Write one video file per channel (CH-01 becomes <name>_00.avi, .mkv, .mp4)");
  convert->add_option("file", options->paths,
                      "Recordings (.qmv), player executables (.exe) with a recording, or folders of them");
  convert->add_option("-o,--output", options->outputDir,
                      "Folder for the video files (default: the input's folder)");
  // Kept so that --for-web can exclude it.
  CLI::Option* format =
      convert
          ->add_option("--format", options->format,
                       "Container: avi; mkv (with a recorded-time subtitle track); mp4 (AAC audio; the "
                       "recorded MPEG-4 Part 2 video, which web browsers do not play: see --for-web)")
          ->capture_default_str()
          ->check(CLI::IsMember({"avi", "mkv", "mp4"}));
  convert
      ->add_option("--channels", options->channels,
                   "Channels to convert, 1-based: 1,3,5-8 (default: all with video)")
      ->check(channelListValidator());
  convert->add_option("--codec", options->codec, "Four-character code of pass-through video: xvid or divx")
      ->capture_default_str()
      ->check(CLI::IsMember({"xvid", "XVID", "divx", "DIVX"}));
  // Kept so that --quality, --bitrate and --keyint can need it and --for-web can exclude it.
  CLI::Option* reencode =
      convert->add_option("--reencode", options->reencode, "Decode the video and re-encode it with ENCODER");
  // needs(reencode) makes CLI11 refuse --quality without --reencode.
  convert->add_option("--quality", options->quality, "Re-encode quality 0 (smallest) to 100 (best)")
      ->check(CLI::Range(0, 100))
      ->needs(reencode);
  convert->add_option("--bitrate", options->bitRate, "Re-encode bit rate: 800000, 800k, 2.5M")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return parseBitRate(text) ? "" : "wants bits per second like 800000, 800k or 2.5M";
          },
          "BITS"))
      ->needs(reencode);
  convert
      ->add_option("--utc-offset", options->utcOffset,
                   "The recorder's clock stood OFFSET from UTC: MKV and MP4 dates are then written in UTC. "
                   "Without it the recorded times claim no zone")
      ->type_name("+HH:MM")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return parseUtcOffset(text) ? "" : "wants +HH:MM or -HH:MM, from -14:00 to +14:00";
          },
          "+HH:MM"));
  convert->add_option("--keyint", options->keyInterval, "Re-encode: frames between key frames")
      ->check(CLI::Range(1, std::numeric_limits<int>::max()))
      ->needs(reencode);
  convert
      ->add_flag("--for-web", options->forWeb,
                 "MP4 for browsers and phones: re-encode to H.264 (Main profile, 4:2:0) with AAC audio")
      ->excludes(format)
      ->excludes(reencode);
  // No CLI11 dependency: prepareOptions checks that --burn-in comes with --reencode or --for-web.
  convert->add_flag(
      "--burn-in", options->burnIn,
      "Re-encode or --for-web: draw the camera name and the recorded date and time into each picture");
  convert->add_flag("--list-encoders", options->listEncoders,
                    "List the encoders --reencode accepts and exit");
  convert->add_flag("--overwrite", options->overwrite, "Replace existing output files");
  convert->add_flag("--no-timestamps", options->noTimestamps,
                    "Write no <name>_NN.srt with the recorded time");
  convert->add_flag("--frame-times", options->frameTimes,
                    "Also write <name>_NN.csv: position, recorded time, key frame, size, offset per frame");
  convert->add_flag(
      "--salvage", options->salvage,
      "Convert every intact frame of a cut-short or damaged recording (exit status 4 when it was damaged)");
  convert
      ->add_option(
          "--timing", options->timing,
          "Clock of the outputs: declared (frames follow one another at the declared rate) or recorded "
          "(every record at its recorded second; cameras line up, pauses stay real time)")
      ->capture_default_str()
      ->check(CLI::IsMember({"declared", "recorded"}));
  // Parse time checks only 1 to 65535; that it needs --timing recorded is checked in
  // prepareOptions.
  convert
      ->add_option("--max-gap", options->maxGap,
                   "With --timing recorded: shorten pauses longer than SECONDS to SECONDS, each marked by a "
                   "\"[gap HH:MM:SS]\" subtitle and listed in the report")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 65535u));
  // Checked against each recording once it is open: HH:MM:SS means a time of that recording's day.
  const CLI::Validator timeText(
      [](std::string& text) -> std::string {
        // A default SystemInfo stands for "no recording yet": only the form of the text is checked
        // here.
        return recordedSecondsFrom(SystemInfo{}, text)
                   ? ""
                   : "wants a recorded time, HH:MM:SS or \"YYYY-MM-DD HH:MM:SS\"; got \"" + text + "\"";
      },
      "TIME");
  convert
      ->add_option("--from", options->from,
                   "Convert from TIME on: each camera starts at its last key frame at or before it")
      ->check(timeText);
  convert->add_option("--to", options->to, "Convert up to TIME: nothing recorded after it is written")
      ->check(timeText);
  convert->add_flag("--join", options->join,
                    "The recordings are consecutive hours of one recorder: one file per channel on one "
                    "timeline, named after the earliest");
  // expected(0, 1) lets --report stand alone, and is why it can swallow a following recording
  // path, which prepareOptions explains to the user.
  CLI::Option* report = convert
                            ->add_option("--report", options->report,
                                         "Write an integrity report (default FILE: <DIR>/<name>.report.json)")
                            ->expected(0, 1);
  convert
      ->add_option("--progress", options->progress,
                   "Progress display: bar (on a terminal) or json (one object per line)")
      ->capture_default_str()
      ->check(CLI::IsMember({"bar", "json"}));
  convert->add_option("--jobs", options->jobs, "Recordings converted at once (default: one per core)")
      ->check(CLI::Range(1, kMaxJobs));
  convert->callback([options, report, &exitCode] {
    // count() is the only way to tell "--report" alone from no --report, since both leave the
    // string empty.
    options->reportGiven = report->count() > 0;
    exitCode = runConvert(*options);
  });
}

}  // namespace qmv::cli
