/*
 * Renders verified jobs as aligned text for people and as JSON lines for programs. Per job there
 * are a table, failure lines and events down to single patches; per run there are the drift trend
 * of each client and a closing verdict, whose counts both forms take from countsOf. Nothing is
 * measured or judged again here, apart from splitting each patch's difference into lightness,
 * chroma and hue. Outside names pass through escapeControlCharacters in text and through dumped in
 * JSON. Sensors are indexed from 0 in arrays but numbered from 1 in the output.
 */
#include "host/colour/verification_output.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/colour/drift.h"
#include "host/control_escape.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using nlohmann::ordered_json;

std::string rightAligned(const std::string& text, std::size_t width) {
  // The test comes before the subtraction because sizes are unsigned and would wrap for a text
  // longer than `width`; such a text is returned whole.
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

std::string leftAligned(std::string text, std::size_t width) {
  // Taking the larger size keeps resize from cutting a long text. The width counts bytes, so a
  // name with multi-byte UTF-8 characters gets less padding than it appears to need.
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

std::string row(const std::string& name, const RecordedJob& job, const Statistics& statistics) {
  // The widths must agree with the caption in jobHeading: 2 + 10 for the name and 1 + 7 for the
  // count end in column 20, just where the word `patches` ends.
  return "  " + leftAligned(name, 10) + " " + rightAligned(std::to_string(statistics.patches), 7) +
         " " + rightAligned(twoDecimals(statistics.mean), 8) + " " +
         rightAligned(twoDecimals(statistics.max), 8) + "  " +
         leftAligned(escapeControlCharacters(worstPatch(job, statistics)), 12) + " " +
         rightAligned(twoDecimals(statistics.p95), 8) + " " +
         rightAligned(std::to_string(statistics.over), 6) + "\n";
}

std::string jobHeading(const JobVerification& verification, const VerifyOptions& options) {
  const RecordedJob& job = *verification.job;
  return "verification " + escapeControlCharacters(job.client) + " job " +
         std::to_string(job.number) + " (chart " + escapeControlCharacters(job.chart->name) + "; " +
         formulaName(options.formula) + "; p95 nearest rank; over: above " +
         twoDecimals(options.tolerance) + ")\n" +
         "             patches     mean      max  max id            p95   over\n";
}

// Names and SAMPLE_IDs are outside text: bytes that are not UTF-8 are
// replaced rather than aborting the output.
std::string dumped(const ordered_json& json) {
  return json.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// An event's fields in the order its readers see them; `over` follows too,
// for agreement as well, and a drift event names the job it compares with.
std::string statisticsJson(const char* event,
                           const RecordedJob& job,
                           std::optional<int> sensor,
                           const Statistics& figures,
                           DeltaE formula,
                           std::optional<int> okJob = std::nullopt) {
  // ordered_json keeps the order of insertion, so the sequence of assignments below is the order
  // of the fields in the output.
  ordered_json json{{"event", event}, {"client", job.client}, {"job", job.number}};
  if (sensor) {
    json["sensor"] = *sensor;
  }
  if (okJob) {
    json["ok_job"] = *okJob;
  }
  json["formula"] = optionName(formula);
  json["patches"] = figures.patches;
  json["mean"] = figures.mean;
  json["max"] = figures.max;
  json["max_id"] = worstPatch(job, figures);
  json["p95"] = figures.p95;
  json["over"] = figures.over;
  return dumped(json) + "\n";
}

// Appends a comma, the key and the number, so the object in `text` must already hold a field. The
// key goes in unescaped and has to be plain text such as the literals that appendPatchEvents
// passes.
void appendNumber(const char* key, double value, std::string& text) {
  char number[kLongestJsonNumber];
  text += ",\"";
  text += key;
  text += "\":";
  text.append(number, writeJsonNumber(value, number));
}

// The fields that name each patch of `chart` in its patch events: made
// once for the four sensors of a job.
std::vector<std::string> sampleFields(const Chart& chart) {
  std::vector<std::string> fields;
  fields.reserve(chart.patches.size());
  for (const Patch& patch : chart.patches) {
    // Each entry is a ready-made fragment with its leading comma, already escaped, so that
    // appendPatchEvents can insert it by patch index without building a JSON object.
    std::string text = R"(,"sample_id":)" + dumped(patch.id);
    if (chart.hasLocations) {
      text += R"(,"sample_loc":)" + dumped(patch.location);
    }
    fields.push_back(std::move(text));
  }
  return fields;
}

// The patch events of one sensor, written directly: a job has one per
// patch and sensor. `samples` are the chart's sampleFields().
void appendPatchEvents(const RecordedJob& job,
                       int sensor,
                       const std::vector<PatchDelta>& deltas,
                       const std::vector<std::string>& samples,
                       std::string& text) {
  // The fields that are the same for all of the sensor's events are encoded once; the fragment
  // stops right after the patch key, awaiting its number.
  const std::string head = R"({"event":"patch","client":)" + dumped(job.client) + R"(,"job":)" +
                           std::to_string(job.number) + R"(,"sensor":)" +
                           std::to_string(sensor + 1) + R"(,"patch":)";
  const Chart& chart = *job.chart;
  // Walks the sensor's measurements alongside `deltas`, because a PatchDelta holds the total
  // difference but not the measured Lab value. `deltas` must come from jobDeltas for this same job
  // and sensor: the search below has no end test and relies on each difference having its
  // measurement further on, in the same order.
  auto measured = job.sensors[sensor].begin();
  for (const PatchDelta& delta : deltas) {
    // If a sensor measured indices 0, 7 and 1 on a chart of five patches, `deltas` holds 0 and 1,
    // and 7 is stepped over here.
    while (measured->patch != delta.patch) {
      ++measured;  // a value that the chart does not have, which has no difference
    }
    const LabDifference difference = labDifference(chart.patches[delta.patch].lab, measured->lab);
    text += head;
    // Patches are numbered from 1 in the output; widening first keeps the largest 32-bit index
    // from wrapping to 0.
    text += std::to_string(std::uint64_t{delta.patch} + 1);
    text += samples[delta.patch];
    appendNumber("delta_e", delta.deltaE, text);
    appendNumber("delta_l", difference.lightness, text);
    appendNumber("delta_c", difference.chroma, text);
    appendNumber("delta_h", difference.hue, text);
    text += "}\n";
    // Moving on after each event pairs a patch that was measured twice with its second value the
    // second time, instead of finding the first again.
    ++measured;
  }
}

// The counts of the verdict line, and the clients that lack the job that
// --ok-job names, each a failure of its own.
struct VerdictCounts {
  std::size_t judged = 0;
  std::size_t unjudged = 0;
  std::size_t failures = 0;
  std::size_t failedJobs = 0;
  std::vector<std::string> withoutOkJob;

  // A run in which nothing was judged passes as well, provided no client lacks the OK job.
  bool pass() const { return failures == 0 && withoutOkJob.empty(); }
};

// How many times `criterion` can be held against the job of `verification`:
// once per sensor it names, once for the agreement; a drift criterion not at
// all in a job that was not compared with an OK job other than itself.
std::size_t possibleJudgements(const Criterion& criterion, const JobVerification& verification) {
  if (criterion.differences == Differences::kAgreement) {
    return 1;
  }
  if (criterion.differences == Differences::kDrift && !driftedFromOkJob(verification)) {
    return 0;
  }
  return static_cast<std::size_t>(
      std::count(criterion.sensors.begin(), criterion.sensors.end(), true));
}

VerdictCounts countsOf(const std::vector<JobVerification>& verifications,
                       const VerifyOptions& options) {
  VerdictCounts counts;
  for (const JobVerification& verification : verifications) {
    std::size_t possible = 0;
    for (const Criterion& criterion : options.tolerances.criteria) {
      possible += possibleJudgements(criterion, verification);
    }
    counts.judged += verification.verdict.judged;
    // What could have been judged but was not: a criterion on the solids of a chart without any,
    // held against four sensors, adds 4 here and 0 to `judged`. The sizes are unsigned, so
    // `possible` must not be smaller than `judged`.
    counts.unjudged += possible - verification.verdict.judged;
    counts.failures += verification.verdict.failures.size();
    // Counts a job once however many criteria it failed.
    counts.failedJobs += verification.verdict.failures.empty() ? 0 : 1;
  }
  // Without --ok-job no particular job was asked for, so no client can be lacking it.
  if (options.okJob) {
    counts.withoutOkJob = clientsWithoutOkJob(verifications);
  }
  return counts;
}

// `okJob` may be any job of the client whose drift is set, as it is dereferenced here; clientDrift
// passes the first one that was compared with a job other than itself.
std::string driftHeading(const JobVerification& okJob, const VerifyOptions& options) {
  const RecordedJob& job = *okJob.job;
  std::string text = "drift " + escapeControlCharacters(job.client) + " against job " +
                     std::to_string(okJob.drift->okJob) + " (chart " +
                     escapeControlCharacters(job.chart->name) + "; " +
                     formulaName(options.formula) + "; mean and peak per sensor)\n    job";
  for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
    // Each caption takes nine characters, matching the space and eight-wide number of driftRow;
    // the job column is seven wide in both.
    text += "   mean " + std::to_string(sensor) + "   peak " + std::to_string(sensor);
  }
  return text + "\n";
}

std::string driftRow(const JobVerification& verification) {
  const RecordedJob& job = *verification.job;
  std::string text = rightAligned(std::to_string(job.number), 7);
  if (!verification.drift) {
    return text + "  not compared: another chart (" + escapeControlCharacters(job.chart->name) +
           ")\n";
  }
  for (const Statistics& sensor : verification.drift->sensors) {
    text += " " + rightAligned(twoDecimals(sensor.mean), 8) + " " +
            rightAligned(twoDecimals(sensor.max), 8);
  }
  return text + (driftedFromOkJob(verification) ? "\n" : "  (OK job)\n");
}

// One client's trend, its jobs being [first, last): from its OK job on;
// nothing when no job but the OK job itself was compared.
std::string clientDrift(std::vector<JobVerification>::const_iterator first,
                        std::vector<JobVerification>::const_iterator last,
                        const VerifyOptions& options) {
  // The first such job proves that there is a trend to show, and also supplies the OK job's number
  // and the chart name for the heading.
  const auto drifted = std::find_if(first, last, driftedFromOkJob);
  if (drifted == last) {
    return {};
  }
  const int okJob = drifted->drift->okJob;
  std::string text = driftHeading(*drifted, options);
  for (auto verification = first; verification != last; ++verification) {
    // Jobs numbered before the OK job are left out: with job 3 as the OK job, jobs 1 to 4 give
    // rows for 3 and 4.
    if (verification->job->number >= okJob) {
      text += driftRow(*verification);
    }
  }
  return text;
}

std::string jobs(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " job" : " jobs");
}

std::string criteria(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " criterion" : " criteria");
}

}  // namespace

std::string verificationText(const JobVerification& verification, const VerifyOptions& options) {
  const RecordedJob& job = *verification.job;
  std::string text = jobHeading(verification, options);
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    text += row("sensor " + std::to_string(sensor + 1), job, verification.sensors[sensor]);
  }
  return text + row("agreement", job, verification.agreement);
}

std::string verificationJsonl(const JobVerification& verification,
                              const JobDeltas& deltas,
                              const VerifyOptions& options) {
  const RecordedJob& job = *verification.job;
  std::string text;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    text += statisticsJson("verification", job, sensor + 1, verification.sensors[sensor],
                           options.formula);
  }
  text += statisticsJson("agreement", job, std::nullopt, verification.agreement, options.formula);
  // The OK job's drift from itself is all zeros, so it gets no drift events.
  if (driftedFromOkJob(verification)) {
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      text += statisticsJson("drift", job, sensor + 1, verification.drift->sensors[sensor],
                             options.formula, verification.drift->okJob);
    }
  }
  // Built once because all the sensors' patch events share these fragments, indexed by chart
  // patch.
  const std::vector<std::string> samples = sampleFields(*job.chart);
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    appendPatchEvents(job, sensor, deltas.sensors[sensor], samples, text);
  }
  return text;
}

std::string driftText(const std::vector<JobVerification>& verifications,
                      const VerifyOptions& options) {
  std::string text;
  for (auto first = verifications.begin(); first != verifications.end();) {
    // Finds the end of the run of neighbouring jobs with the same client. A client's jobs must
    // therefore stand together in `verifications`, or each separate run would be treated as a
    // client of its own. The run holds at least `first` itself, so the loop advances each time.
    const auto last = std::find_if(first, verifications.end(), [&](const JobVerification& other) {
      return other.job->client != first->job->client;
    });
    text += clientDrift(first, last, options);
    first = last;
  }
  return text;
}

std::string failureText(const JobVerification& verification, const VerifyOptions& options) {
  const RecordedJob& job = *verification.job;
  std::string text;
  for (const Failure& failure : verification.verdict.failures) {
    // A failure's sensor already counts from 1, unlike the array indices elsewhere, so nothing is
    // added. The worst patch is the group's largest difference whatever the measure, so a failed
    // mean of 2.5 may well be followed by a worst patch of 6.
    text += "FAIL " + escapeControlCharacters(job.client) + " job " + std::to_string(job.number) +
            (failure.sensor ? " sensor " + std::to_string(*failure.sensor) : std::string()) + ": " +
            criterionName(failure.criterion) + " " + deltaESymbol(options.formula) + " " +
            twoDecimals(failure.value) + " > " + twoDecimals(failure.criterion.limit) +
            " (worst patch " + escapeControlCharacters(patchName(job, failure.worstPatch)) + ", " +
            twoDecimals(failure.worstDelta) + ")\n";
  }
  return text;
}

std::string okJobFailureText(const std::vector<JobVerification>& verifications,
                             const VerifyOptions& options) {
  if (!options.okJob) {
    return {};
  }
  const std::string number = std::to_string(*options.okJob);
  std::string text;
  // These lines go with the clients that countsOf collects, so each client named here also turns
  // the overall verdict to FAIL.
  for (const std::string& client : clientsWithoutOkJob(verifications)) {
    text += "FAIL " + escapeControlCharacters(client) + ": no job " + number +
            " played from a chart to compare its jobs with (--ok-job " + number + ")\n";
  }
  return text;
}

std::string verdictText(const std::vector<JobVerification>& verifications,
                        const VerifyOptions& options) {
  const VerdictCounts counts = countsOf(verifications, options);
  const std::string& name = options.tolerances.name;
  std::string text = counts.pass() ? "PASS" : "FAIL";
  text += name.empty() ? ": " : " " + escapeControlCharacters(name) + ": ";
  // This wording depends on failed criteria alone, not on the verdict: a run whose one fault is a
  // client without the OK job reads, for example, "FAIL: 12 criteria met in 3 jobs; 1 client
  // without job 5 to compare with".
  text += counts.failures == 0
              ? criteria(counts.judged) + " met in " + jobs(verifications.size())
              : std::to_string(counts.failures) + " of " + criteria(counts.judged) +
                    " failed, in " + std::to_string(counts.failedJobs) + " of " +
                    jobs(verifications.size());
  if (counts.unjudged != 0) {
    text +=
        "; " + criteria(counts.unjudged) + " not judged, the chart having no patch of their group";
  }
  if (const std::size_t clients = counts.withoutOkJob.size(); clients != 0) {
    // The list of clients is filled just when okJob is set, so the fallback of 0 is not printed.
    text += "; " + std::to_string(clients) + (clients == 1 ? " client" : " clients") +
            " without job " + std::to_string(options.okJob.value_or(0)) + " to compare with";
  }
  return text + "\n";
}

// Writes the verdict as one JSON line, sending each failure to the stream as soon as it is encoded
// instead of collecting them all in one JSON object.
void writeVerdictJsonl(std::ostream& out,
                       const std::vector<JobVerification>& verifications,
                       const VerifyOptions& options) {
  const VerdictCounts counts = countsOf(verifications, options);
  ordered_json head{{"event", "verdict"}, {"pass", counts.pass()}};
  if (!options.tolerances.name.empty()) {
    head["tolerances"] = options.tolerances.name;
  }
  head["criteria"] = counts.judged;
  head["unjudged"] = counts.unjudged;
  head["jobs"] = verifications.size();
  std::string text = dumped(head);
  // Replaces the object's closing brace with a comma, leaving it open for the `failures` array;
  // the last write of the function closes both.
  text.back() = ',';
  out << text << "\"failures\":[";
  // Empty before the first entry and a comma from then on; both loops below share it, so entries
  // of either kind join into one valid array.
  const char* separator = "";
  for (const JobVerification& verification : verifications) {
    const RecordedJob& job = *verification.job;
    for (const Failure& failure : verification.verdict.failures) {
      ordered_json json{{"client", job.client}, {"job", job.number}};
      // An agreement failure has no sensor and gets an explicit null, so the key is present in
      // every entry.
      json["sensor"] = failure.sensor ? ordered_json(*failure.sensor) : ordered_json(nullptr);
      json["criterion"] = criterionName(failure.criterion);
      json["formula"] = optionName(options.formula);
      json["limit"] = failure.criterion.limit;
      json["value"] = failure.value;
      json["patch"] = patchName(job, failure.worstPatch);
      json["patch_delta_e"] = failure.worstDelta;
      out << separator << dumped(json);
      separator = ",";
    }
  }
  for (const std::string& client : counts.withoutOkJob) {
    ordered_json json{{"client", client}, {"job", options.okJob.value_or(0)}};
    // A client without the OK job has no figures, yet its entry carries the same keys in the same
    // order as the others, filled with null.
    for (const char* key :
         {"sensor", "criterion", "formula", "limit", "value", "patch", "patch_delta_e"}) {
      json[key] = nullptr;
    }
    // Overwrites the null set above; the key keeps its place in the order.
    json["criterion"] = "ok job";
    out << separator << dumped(json);
    separator = ",";
  }
  out << "]}\n";
}

}  // namespace zelk::host::colour
