// yawcore_demo <out.png>: a turning device sends enciphered packets; each goes through
// wProcessTflite, the records are deciphered as the receiver would, statistics are printed and
// the device heading, the reference and the prediction are plotted over time.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <yawcore/yawcore.h>

#include "demo_stream.h"
#include "nk_draw.h"

namespace {

// The device's report rate, for the time axis of the plot.
constexpr double kPacketsPerSecond = 50.0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out.png | output folder>\n", argv[0]);
    return 2;
  }
  // A folder argument (as the demo command passes) gets the plot under a fixed name.
  std::string out_path = argv[1];
  struct stat st;
  if (stat(out_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out_path += "/yawcore_heading.png";
  if (yawdemo::provision_demo_keys() != 0) return 1;
  const int model_ready = wInitTflite();
  std::printf("yawcore demo: model %s\n", model_ready ? "ready" : "NOT ready (predictions fall back to the reference)");

  const int n = 600;
  const yawdemo::Trajectory traj = yawdemo::make_trajectory(n);
  const std::vector<double>& reference = traj.reference;
  const std::vector<double>& device = traj.device;
  std::vector<double> predicted(n, NAN);

  int sent = 0, accepted = 0, refused = 0, reports = 0, requests = 0, corrupted = 0, modelled = 0;
  double err_pred = 0, err_base = 0;
  int err_count = 0;
  for (int i = 0; i < n; ++i) {
    const bool report = yawdemo::is_report(i);
    const auto pkt = yawdemo::stream_packet(traj, i);
    if (yawdemo::is_corrupted(i)) ++corrupted;
    ++sent;
    unsigned char rec[16];
    const int size_before = g_tf_size;
    if (wProcessTflite(pkt.data(), static_cast<int>(pkt.size()), rec, 1) != 0) {
      ++refused;
      continue;
    }
    ++accepted;
    float heading = 0, second = 0;
    yawdemo::open_record(rec, &heading, &second);
    if (report) {
      ++reports;
      continue;
    }
    ++requests;
    if (size_before >= 12 && g_tf_size == 15) ++modelled;
    // The record carries the prediction less 180 degrees, wrapped to 0..360.
    predicted[i] = std::fmod(heading * 10.0 + 1800.0, 3600.0);
    if (size_before >= 12 && i + 1 < n) {
      err_pred += std::fabs(predicted[i] - reference[i]);
      err_base += std::fabs(reference[i - 1] - reference[i]);
      ++err_count;
    }
  }
  std::printf(
      "packets sent %d: accepted %d (prediction requests %d, heading reports %d), refused %d "
      "(%d corrupted in transit)\n",
      sent, accepted, requests, reports, refused, corrupted);
  std::printf("model ran on %d requests; mean |prediction - reference| %.2f tenths, previous reference %.2f tenths\n",
              modelled, err_count ? err_pred / err_count : 0.0, err_count ? err_base / err_count : 0.0);

  // Heading in degrees over time (the device reports kPacketsPerSecond times a second), and
  // below it each heading's difference from the reference.
  std::vector<double> t(n), dev_deg(n), ref_deg(n), pred_deg(n), dev_err(n), pred_err(n);
  for (int i = 0; i < n; ++i) {
    t[i] = i / kPacketsPerSecond;
    dev_deg[i] = device[i] / 10.0;
    ref_deg[i] = reference[i] / 10.0;
    pred_deg[i] = predicted[i] / 10.0;  // NaN where no prediction came back: the line breaks
    dev_err[i] = dev_deg[i] - ref_deg[i];
    pred_err[i] = pred_deg[i] - ref_deg[i];
  }
  const double duration = n / kPacketsPerSecond;
  const nkdraw::Colour c_dev = nkdraw::Colour::rgb8(150, 150, 150), c_ref = nkdraw::palette(0),
                       c_pred = nkdraw::palette(1);
  std::vector<nkdraw::Tick> deg_ticks;
  for (int d = 0; d <= 360; d += 45) deg_ticks.push_back({static_cast<double>(d), std::to_string(d)});
  nkdraw::Figure heading(1200, 520);
  heading.title("Heading of a turning device: reported, reference and predicted")
      .x_axis("time", "s", 0, duration)
      .y_axis("heading", "°", 0, 360)
      .y_ticks(deg_ticks)
      .line(t, ref_deg, c_ref, "reference", 3.0)
      .line(t, dev_deg, c_dev, "device", 1.0)
      .line(t, pred_deg, c_pred, "prediction", 1.5)
      .legend(nkdraw::LegendPlace::Below);
  nkdraw::Figure diff(1200, 300);
  diff.title("Difference from the reference")
      .x_axis("time", "s", 0, duration)
      .y_axis("difference", "°")
      .hmarker(0, "")
      .line(t, dev_err, c_dev, "device − reference", 1.0)
      .line(t, pred_err, c_pred, "prediction − reference", 1.5)
      .legend(nkdraw::LegendPlace::Below);
  nkdraw::Sheet sheet(1);
  sheet.add_panel(heading.render(), "").add_panel(diff.render(), "");
  char line[256];
  std::snprintf(line, sizeof line,
                "Mean absolute error of the prediction against the reference: %.2f° over %d requests "
                "(holding the previous reference: %.2f°).",
                err_count ? err_pred / err_count / 10.0 : 0.0, err_count,
                err_count ? err_base / err_count / 10.0 : 0.0);
  sheet.caption(line);
  std::snprintf(line, sizeof line,
                "%d packets at %.0f per second: %d prediction requests, %d heading reports, %d refused "
                "(%d corrupted in transit); the model ran on %d requests%s.",
                sent, kPacketsPerSecond, requests, reports, refused, corrupted, modelled,
                model_ready ? "" : " (model NOT ready: predictions fall back to the reference)");
  sheet.caption(line);
  if (!sheet.write_png(out_path)) return 1;
  std::printf("plot written to %s\n", out_path.c_str());
  wReleaseTflite();
  return 0;
}
