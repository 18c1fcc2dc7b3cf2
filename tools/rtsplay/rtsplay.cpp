// Plays a sound file (or, without one, a tone) on a Windows sound device
// through a framework pipe: the samples go into the pipe's input buffer,
// a low-pass effect runs over them, and the output buffer goes to every
// output channel of the device.
//
//   rtsplay --list                              the devices and their modes
//   rtsplay [--device NAME] [--rate HZ] [--cutoff HZ] [--seconds S] [FILE.wav]
//
// The device is the first one (or the one named) of the wave and ASIO
// back-ends; FILE is a RIFF wave file of 16-, 24- or 32-bit integer or
// 32-bit float samples, of which the first channel is played.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KT/KT/Rts/Asio/KT_Rts_Asio.h"
#include "KT/KT/Rts/KT_Rts_Win32.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"

namespace {

struct Options {
  bool list = false;
  std::string device;
  int rate = 0;
  double cutoff = 4000;
  double seconds = 0;  // 0: the whole file (a tone: 2 s)
  std::string file;
};

// The first channel of a RIFF wave file, as reals; false with a message.
bool readWave(const std::string& path, std::vector<float>& out, int& rate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rtsplay: cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(bytes[at + b]);
    return v;
  };
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "rtsplay: %s is not a RIFF wave file\n", path.c_str());
    return false;
  }
  uint32_t tag = 0, channels = 0, bits = 0;
  size_t data = 0, dataSize = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) break;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      tag = u16(body);
      channels = u16(body + 2);
      rate = static_cast<int>(u32(body + 4));
      bits = u16(body + 14);
      if (tag == 0xFFFE && size >= 26) tag = u16(body + 24);  // the extensible form's sub-format
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      data = body;
      dataSize = size;
    }
    at = body + size + (size & 1);
  }
  const bool integer = tag == 1 && (bits == 16 || bits == 24 || bits == 32);
  const bool real = tag == 3 && bits == 32;
  if (!data || channels == 0 || rate <= 0 || (!integer && !real)) {
    std::fprintf(stderr, "rtsplay: %s: only 16-, 24- and 32-bit integer or 32-bit float samples are read\n",
                 path.c_str());
    return false;
  }
  const size_t frameBytes = channels * bits / 8;
  for (size_t p = data; p + frameBytes <= data + dataSize; p += frameBytes) {
    if (real) {
      float f;
      std::memcpy(&f, &bytes[p], 4);
      out.push_back(f);
    } else {
      uint32_t v = 0;
      for (uint32_t b = 0; b < bits / 8; ++b) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[p + b])) << (8 * b + 32 - bits);
      out.push_back(static_cast<float>(static_cast<int32_t>(v) / 2147483648.0));
    }
  }
  return true;
}

// What the process callback works on; set up before the device starts.
struct Player {
  KT_Rts* device = nullptr;
  KT_Soundpipe* pipe = nullptr;
  KT_Buffer* input = nullptr;
  KT_Buffer* output = nullptr;
  std::vector<float> samples;
  std::vector<float> block;  // the pipe's output as reals, one block
  KT_Rts::Chan blockChan;
  std::atomic<size_t> position{0};
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
};
Player g_player;

// Runs on the device's thread: no allocation, no lock.
void process() {
  Player& p = g_player;
  const int32_t n = p.blockChan.length;
  const size_t at = p.position.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < n; ++i) {
    const size_t s = at + static_cast<size_t>(i);
    const float x = s < p.samples.size() ? p.samples[s] : 0.0f;
    const double limited = x > 1.0f ? 1.0 : x < -1.0f ? -1.0 : x;
    p.input->mainHalf[i] = static_cast<int32_t>(limited * (KT_SAMPLE_ONE - 1));
  }
  p.pipe->setBlockLength(n);
  p.pipe->process();
  for (int32_t i = 0; i < n; ++i) p.block[static_cast<size_t>(i)] = static_cast<float>(p.output->mainHalf[i] / double(KT_SAMPLE_ONE));
  for (auto* out : p.device->outputs.items<KT_Rts::Chan>()) KT_Rts::copyBuffer(out, &p.blockChan);
  p.position.store(at + static_cast<size_t>(n), std::memory_order_relaxed);
  p.blocks.fetch_add(1, std::memory_order_relaxed);
  if (at + static_cast<size_t>(n) >= p.samples.size()) p.done.store(true, std::memory_order_release);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rtsplay: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--list") {
      o.list = true;
    } else if (a == "--device") {
      if (!(v = value("--device"))) return false;
      o.device = v;
    } else if (a == "--rate") {
      if (!(v = value("--rate"))) return false;
      o.rate = std::atoi(v);
    } else if (a == "--cutoff") {
      if (!(v = value("--cutoff"))) return false;
      o.cutoff = std::atof(v);
    } else if (a == "--seconds") {
      if (!(v = value("--seconds"))) return false;
      o.seconds = std::atof(v);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "rtsplay: unknown option %s\n", a.c_str());
      return false;
    } else {
      o.file = a;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: rtsplay [--list] [--device NAME] [--rate HZ] [--cutoff HZ] [--seconds S] [FILE.wav]\n");
    return 2;
  }
  KT_Rts_Win32::classInit(&process);
  KT_Rts_Asio::classInit(&process);

  if (o.list) {
    for (KT_Rts* d : KT_Rts_instances.items<KT_Rts>()) {
      std::printf("%s\n", d->name);
      if (d->init() != KT_OK) {
        std::printf("  (cannot be opened)\n");
        continue;
      }
      for (auto* m : d->modes.items<KT_Rts::Mode>()) std::printf("  %s, %d frames\n", m->description, m->frames);
      d->exit();
    }
    return 0;
  }

  Player& p = g_player;
  for (KT_Rts* d : KT_Rts_instances.items<KT_Rts>()) {
    if (o.device.empty() || o.device == d->name) {
      p.device = d;
      break;
    }
  }
  if (!p.device) {
    std::fprintf(stderr, "rtsplay: no sound device%s%s (rtsplay --list shows them)\n", o.device.empty() ? "" : " named ",
                 o.device.c_str());
    return 1;
  }
  int fileRate = 0;
  if (!o.file.empty() && !readWave(o.file, p.samples, fileRate)) return 1;
  KT_result r = p.device->init();
  if (r != KT_OK) {
    std::fprintf(stderr, "rtsplay: %s: %s\n", p.device->name, r);
    return 1;
  }
  const int wanted = o.rate ? o.rate : fileRate;
  KT_Rts::Mode* m = p.device->findMode(wanted, 0);
  if (!m) m = p.device->modes.count ? static_cast<KT_Rts::Mode*>(p.device->modes.first()->data) : nullptr;
  if (!m) {
    std::fprintf(stderr, "rtsplay: %s offers no mode\n", p.device->name);
    return 1;
  }
  if (fileRate && fileRate != m->rate) {
    std::fprintf(stderr, "rtsplay: the file's rate is %d Hz, the device plays it at %d Hz\n", fileRate, m->rate);
  }
  if (o.file.empty()) {
    // A 220 Hz sawtooth, rich enough for the filter to be heard.
    const size_t n = static_cast<size_t>(m->rate * (o.seconds > 0 ? o.seconds : 2.0));
    for (size_t i = 0; i < n; ++i) p.samples.push_back(static_cast<float>(0.5 * (std::fmod(i * 220.0 / m->rate, 1.0) * 2 - 1)));
  } else if (o.seconds > 0) {
    p.samples.resize(std::min(p.samples.size(), static_cast<size_t>(o.seconds * m->rate)));
  }

  KT_Object* pipe = nullptr;
  KT_Object* in = nullptr;
  KT_Object* out = nullptr;
  KT_Object* filter = nullptr;
  int32_t reply = 0;  // the replies of "-b" and "-e", which take no value
  KT_exec("KT_Soundpipe -bl %i -b", &pipe, static_cast<int>(m->frames), &reply);
  KT_exec("KT_Buffer -t %s", &in, "buf_i");
  KT_exec("KT_Buffer -t %s", &out, "buf_o");
  KT_exec("KT_Effect_Lopass -i %o -o %o", &filter, in, out);
  if (!pipe || !in || !out || !filter) {
    std::fprintf(stderr, "rtsplay: cannot build the pipe\n");
    return 1;
  }
  KT_exec("KT_Effect %o -clock %i", filter, static_cast<int>(m->rate));
  KT_exec("%o -f %f", filter, o.cutoff);
  KT_exec("KT_Soundpipe %o -e", pipe, &reply);
  p.pipe = static_cast<KT_Soundpipe*>(pipe);
  p.input = static_cast<KT_Buffer*>(in);
  p.output = static_cast<KT_Buffer*>(out);
  p.block.assign(static_cast<size_t>(m->frames), 0.0f);
  p.blockChan.data = reinterpret_cast<uint8_t*>(p.block.data());
  p.blockChan.length = m->frames;
  p.blockChan.format = KT_Rts::formatFloat32;

  std::printf("%s:%s, %d frames, %zu samples\n", p.device->name, m->description, m->frames, p.samples.size());
  r = p.device->mode(m);
  if (r != KT_OK) {
    std::fprintf(stderr, "rtsplay: %s: %s\n", p.device->name, r);
    return 1;
  }
  // The file's length, plus a margin for a device that stops calling back.
  const DWORD limit = static_cast<DWORD>(1000.0 * p.samples.size() / m->rate) + 5000;
  const DWORD start = GetTickCount();
  while (!p.done.load(std::memory_order_acquire) && GetTickCount() - start < limit) Sleep(10);
  r = p.device->free();
  const bool played = p.done.load();
  std::printf("%d blocks played%s\n", p.blocks.load(), played ? "" : ", the device stopped calling back");
  if (r != KT_OK) std::fprintf(stderr, "rtsplay: %s: %s\n", p.device->name, r);
  p.device->exit();
  for (KT_Object* obj : {filter, out, in, pipe}) KT_exec("%o -delete", obj);
  return played && r == KT_OK ? 0 : 1;
}
