/*
 * Runs clpeak in a temporary directory, reads the figures from its XML dump and converts them to
 * and from JSON. MeasurePeaks leads: it finds the program, runs it with a time limit, and hands
 * the dump to ParseClpeakXml and then the log to NoteMissingFigures. Problems on the way become a
 * Peaks with a status and message, built by Failure. A figure that could not be read stays an
 * empty optional throughout, so absence is never confused with zero.
 */
#include "Peaks.hpp"

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <vector>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;

// A private directory for clpeak's dump and log, removed on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory() : path_(MakeTempDirectory("oclbench-peaks")) {}
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still used it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

Peaks Failure(const std::string& status, const std::string& message) {
  Peaks peaks;
  peaks.status = status;
  peaks.message = message;
  return peaks;
}

// The number in an element's text, or nothing if it is not a whole number.
std::optional<double> NumberIn(const pugi::xml_node& node) {
  std::string text = node.text().get();
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The number must reach the end of the text: "12.5" gives 12.5, while "12.5 GB" stops at the
  // space and gives nothing. A missing element has empty text and also gives nothing.
  if (text.empty() || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// The best figure among the vector widths (the children of node).
std::optional<double> BestOf(const pugi::xml_node& node) {
  std::optional<double> best;
  for (const pugi::xml_node& width : node.children()) {
    std::optional<double> value = NumberIn(width);
    // Unreadable widths are skipped: the texts 10.5, n/a and 12 give 12. With no readable child
    // the result stays empty.
    if (value && (!best || *value > *best)) best = value;
  }
  return best;
}

// A figure of a "peaks" object; none when absent or not a number.
std::optional<double> Figure(const nlohmann::json& peaks, const char* name) {
  auto found = peaks.find(name);
  // find on a JSON value that is not an object returns end, so that case also gives no figure.
  if (found == peaks.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// clpeak's arguments after its name.
std::vector<std::string> ClpeakArguments(unsigned platformIndex, unsigned deviceIndex,
                                         const PeakOptions& options, const std::string& xmlPath) {
  std::vector<std::string> argv = {"-p", std::to_string(platformIndex), "-d",
                                   std::to_string(deviceIndex)};
  if (options.globalBandwidth) argv.push_back("--global-bandwidth");
  if (options.computeSp) argv.push_back("--compute-sp");
  if (options.computeDp) argv.push_back("--compute-dp");
  if (options.kernelLatency) argv.push_back("--kernel-latency");
  // The dump goes to the path that MeasurePeaks reads afterwards, so both must use the same
  // xmlPath.
  argv.insert(argv.end(), {"--enable-xml-dump", "-f", xmlPath});
  return argv;
}

}  // namespace

Peaks ParseClpeakXml(const std::string& path) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_file(path.c_str());
  if (!parsed) return Failure("failed", "clpeak's output " + path + ": " + parsed.description());
  // pugixml returns a null node for a missing child, and a child of a null node is null too, so
  // one test after the chain covers all three levels.
  pugi::xml_node device = document.child("clpeak").child("platform").child("device");
  if (!device) return Failure("failed", "clpeak's output " + path + " holds no device");
  Peaks peaks;
  peaks.globalBandwidthGbps = BestOf(device.child("global_memory_bandwidth"));
  peaks.spGflops = BestOf(device.child("single_precision_compute"));
  peaks.dpGflops = BestOf(device.child("double_precision_compute"));
  peaks.kernelLatencyUs = NumberIn(device.child("kernel_launch_latency"));
  return peaks;
}

Peaks MeasurePeaks(unsigned platformIndex, unsigned deviceIndex, const PeakOptions& options) {
  // Lives until the function returns, so the dump is still there when it is parsed, and each early
  // return removes the directory too.
  ScratchDirectory scratch;
  if (scratch.Path().empty()) return Failure("failed", "no temporary directory for clpeak");
  const std::string xmlPath = scratch.Path() + "/clpeak.xml";
  const char* path = std::getenv("PATH");
  ChildSpec spec;
  spec.program = FindExecutable(options.clpeak, path ? path : "");
  if (spec.program.empty())
    return Failure("unavailable", "clpeak not run: " + options.clpeak + " is not on PATH");
  spec.args = ClpeakArguments(platformIndex, deviceIndex, options, xmlPath);
  spec.env = CurrentEnvironment();
  spec.workDir = scratch.Path();
  spec.timeoutSeconds = options.timeoutSeconds;
  ChildResult outcome = RunChild(spec);
  if (!outcome.started)
    return Failure("unavailable", "clpeak not run: cannot execute " + spec.program);
  // Error output comes last, so when there is any, LastLine picks the failure message from it.
  std::string log = outcome.out + outcome.err;
  if (outcome.timedOut)
    return Failure("failed",
                   "clpeak stopped after " + std::to_string(options.timeoutSeconds) + " s");
  if (outcome.exitStatus != 0) {
    std::string how = outcome.signal ? "was ended by signal " + std::to_string(outcome.signal)
                                     : "exited with status " + std::to_string(outcome.exitStatus);
    return Failure("failed", "clpeak " + how + ": " + LastLine(log));
  }
  Peaks peaks = ParseClpeakXml(xmlPath);
  // A dump that could not be parsed already has its own message, which this would overwrite.
  if (peaks.status == "ok") NoteMissingFigures(peaks, options, log);
  return peaks;
}

void NoteMissingFigures(Peaks& peaks, const PeakOptions& options, const std::string& log) {
  std::vector<std::string> missing;
  // Only a figure that was asked for counts as missing; a test that options switched off is passed
  // over.
  auto check = [&](bool asked, const std::optional<double>& figure, const std::string& name) {
    if (asked && !figure) missing.push_back(name);
  };
  check(options.globalBandwidth, peaks.globalBandwidthGbps, "global bandwidth");
  check(options.computeSp, peaks.spGflops, "single-precision compute");
  check(options.computeDp, peaks.dpGflops, "double-precision compute");
  check(options.kernelLatency, peaks.kernelLatencyUs, "kernel latency");
  if (missing.empty()) return;
  std::string list;
  for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
  bool any = peaks.globalBandwidthGbps || peaks.spGflops || peaks.dpGflops || peaks.kernelLatencyUs;
  // One figure is enough to keep the status: with only double precision absent it stays "ok" and
  // the message names that gap.
  if (!any) peaks.status = "failed";
  peaks.message = "clpeak gave no figure for " + list;
  if (log.find("No double precision support") != std::string::npos)
    peaks.message += " (the device has no double precision)";
}

nlohmann::json PeaksToJson(const Peaks& peaks) {
  nlohmann::json json = {{"status", peaks.status}, {"message", peaks.message}};
  auto put = [&](const char* name, const std::optional<double>& figure) {
    // An absent figure gets no key at all rather than a null, and PeaksFromJson reads the missing
    // key back as empty.
    if (figure) json[name] = *figure;
  };
  put("global_bandwidth_gbps", peaks.globalBandwidthGbps);
  put("sp_gflops", peaks.spGflops);
  put("dp_gflops", peaks.dpGflops);
  put("kernel_latency_us", peaks.kernelLatencyUs);
  return json;
}

Peaks PeaksFromJson(const nlohmann::json& stored) {
  Peaks peaks;
  // An object without a status counts as "ok". Here value() needs stored to be a JSON object and
  // throws for other types.
  peaks.status = stored.value("status", "ok");
  peaks.message = stored.value("message", "");
  peaks.globalBandwidthGbps = Figure(stored, "global_bandwidth_gbps");
  peaks.spGflops = Figure(stored, "sp_gflops");
  peaks.dpGflops = Figure(stored, "dp_gflops");
  peaks.kernelLatencyUs = Figure(stored, "kernel_latency_us");
  return peaks;
}
