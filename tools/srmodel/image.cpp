#include "image.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace srmodel {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, message);
  std::fprintf(stderr, "jpeg: %s\n", message);
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

constexpr double kPi = 3.14159265358979323846;

// sin(pi * x) from a Taylor series after reduction to [-1/2, 1/2]: basic operations only.
double SinPi(double x) {
  x -= 2.0 * std::floor(x * 0.5);  // [0, 2)
  double sign = 1.0;
  if (x >= 1.0) {
    x -= 1.0;
    sign = -1.0;
  }
  if (x > 0.5) x = 1.0 - x;
  const double t = kPi * x, t2 = t * t;
  double term = t, sum = t;
  for (int k = 1; k < 14; ++k) {
    term = -term * t2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sign * sum;
}

double Lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  return 3.0 * SinPi(x) * SinPi(x / 3.0) / (kPi * kPi * x * x);
}

}  // namespace

bool LoadJpegRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;  // exact integer IDCT: the same pixels everywhere
  jpeg_start_decompress(&cinfo);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  rgb->assign(static_cast<size_t>(*w) * *h * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(cinfo.output_scanline) * *w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

Plane Luma(const uint8_t* rgb, int w, int h) {
  Plane p;
  p.w = w;
  p.h = h;
  p.v.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.v.size(); ++i) {
    const float y = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
    p.v[i] = y / 255.0f;
  }
  return p;
}

Plane AreaDown(const Plane& p, int s) {
  Plane d;
  d.w = p.w / s;
  d.h = p.h / s;
  d.v.resize(static_cast<size_t>(d.w) * d.h);
  const float inv = 1.0f / static_cast<float>(s * s);
  for (int y = 0; y < d.h; ++y) {
    for (int x = 0; x < d.w; ++x) {
      float sum = 0.0f;
      for (int j = 0; j < s; ++j) {
        for (int i = 0; i < s; ++i) sum += p.at(x * s + i, y * s + j);
      }
      d.v[static_cast<size_t>(y) * d.w + x] = sum * inv;
    }
  }
  return d;
}

std::vector<double> Lanczos3Phases(int s) {
  std::vector<double> taps(static_cast<size_t>(s) * 6);
  for (int phase = 0; phase < s; ++phase) {
    const double u = (phase + 0.5) / s - 0.5;  // source position of output pixel `phase`
    const double base = std::floor(u);
    double sum = 0.0;
    for (int k = 0; k < 6; ++k) {
      taps[phase * 6 + k] = Lanczos3(u - (base + k - 2));
      sum += taps[phase * 6 + k];
    }
    for (int k = 0; k < 6; ++k) taps[phase * 6 + k] /= sum;
  }
  return taps;
}

Plane Lanczos3Up(const Plane& p, int s) {
  const std::vector<double> taps = Lanczos3Phases(s);
  std::vector<float> tf(taps.begin(), taps.end());
  // floor((j + 0.5) / s - 0.5) for output j = s * x + phase: x - 1 for the phases left of the
  // centre, x for the others.
  auto origin = [s](int x, int phase) { return (2 * phase + 1 < s) ? x - 1 : x; };
  auto clampi = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  Plane t;  // horizontal pass
  t.w = p.w * s;
  t.h = p.h;
  t.v.resize(static_cast<size_t>(t.w) * t.h);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      for (int phase = 0; phase < s; ++phase) {
        const int o = origin(x, phase);
        float acc = 0.0f;
        for (int k = 0; k < 6; ++k) acc += tf[phase * 6 + k] * p.at(clampi(o + k - 2, p.w - 1), y);
        t.v[static_cast<size_t>(y) * t.w + x * s + phase] = acc;
      }
    }
  }
  Plane out;
  out.w = t.w;
  out.h = p.h * s;
  out.v.resize(static_cast<size_t>(out.w) * out.h);
  for (int y = 0; y < p.h; ++y) {
    for (int phase = 0; phase < s; ++phase) {
      const int o = origin(y, phase);
      float* dst = &out.v[static_cast<size_t>(y * s + phase) * out.w];
      for (int x = 0; x < out.w; ++x) dst[x] = 0.0f;
      for (int k = 0; k < 6; ++k) {
        const float wk = tf[phase * 6 + k];
        const float* src = &t.v[static_cast<size_t>(clampi(o + k - 2, p.h - 1)) * t.w];
        for (int x = 0; x < out.w; ++x) dst[x] += wk * src[x];
      }
    }
  }
  return out;
}

}  // namespace srmodel
