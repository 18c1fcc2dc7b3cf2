// The device core: mode descriptions, the base operations and the sample
// conversions of copyBuffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KT/KT/Rts/KT_Rts.h"

namespace {

// The texts fix the edge cases too: 22050 rounds to 22.1, zero bits drop out, and without a rate
// the channel count is left out as well. The frame count never appears in the text.
TEST(RtsMode, Description) {
  struct Case {
    int32_t rate, bits, frames, channels;
    const char* text;
  } const cases[] = {
      {48000, 32, 480, 2, " 48.0 kHz, 32 bit, stereo"},
      {96000, 32, 480, 8, " 96.0 kHz, 32 bit, 8 ch"},
      {192000, 24, 64, 4, "192.0 kHz, 24 bit, quadro"},
      {44100, 0, 441, 1, " 44.1 kHz, mono"},
      {0, 16, 0, 3, "16 bit"},
      {22050, 16, 220, 3, " 22.1 kHz, 16 bit, trio"},
      {48000, 16, 480, 0, " 48.0 kHz, 16 bit, "},
      {48000, 16, 480, -1, " 48.0 kHz, 16 bit, -1 ch"},
      {0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    KT_Rts::Mode m(c.rate, c.bits, c.frames, c.channels);
    EXPECT_STREQ(m.description, c.text) << c.rate << " " << c.bits << " " << c.frames << " " << c.channels;
    EXPECT_EQ(m.rate, c.rate);
    EXPECT_EQ(m.bits, c.bits);
    EXPECT_EQ(m.frames, c.frames);
    EXPECT_EQ(m.channels, c.channels);
    // A mode's data points to the mode itself, so a list entry's data can be cast back to Mode.
    EXPECT_EQ(m.data, &m);
  }
  // Longest possible parts stay inside the field.
  KT_Rts::Mode wide(2147483647, 2147483647, 1, 2147483647);
  // Strictly less, because the closing zero must fit in the field as well.
  EXPECT_LT(std::strlen(wide.description), sizeof wide.description);
}

// Walks one base device through its life in order: init, mode, activate, deactivate, spare, free,
// exit. The later counts depend on what the earlier steps inserted.
TEST(RtsDevice, BaseOperations) {
  const std::string longName(80, 'n');
  KT_Rts dev(longName.c_str());
  // Of the 80 characters 63 are kept; the rest is cut off without an error.
  EXPECT_EQ(std::string(dev.name), longName.substr(0, 63));
  EXPECT_EQ(KT_Rts(nullptr).name[0], 0);
  EXPECT_EQ(dev.current, nullptr);
  EXPECT_EQ(dev.active, 0);

  EXPECT_EQ(dev.init(), KT_OK);
  // The test does not delete the mode or channels it creates; once inserted they are left to the
  // device's lists.
  auto* m = new KT_Rts::Mode(48000, 32, 256, 2);
  dev.modes.insert(m);
  dev.inputs.insert(new KT_Rts::Chan("in", KT_Rts::formatFloat32, 256));
  EXPECT_EQ(dev.mode(m), KT_OK);
  EXPECT_EQ(dev.current, m);
  dev.outputs.insert(new KT_Rts::Chan("out", KT_Rts::formatFloat32, 256));
  // findMode takes the period length second, whereas the Mode constructor takes the bits there.
  EXPECT_EQ(dev.findMode(48000, 256), m);
  EXPECT_EQ(dev.findMode(44100, 0), nullptr);

  EXPECT_EQ(dev.activate(), KT_OK);
  EXPECT_EQ(dev.active, 1);
  EXPECT_EQ(dev.deactivate(), KT_OK);
  EXPECT_EQ(dev.active, 0);
  EXPECT_EQ(dev.spare(), KT_OK);

  // free closes: outputs go, modes and inputs stay for another mode().
  EXPECT_EQ(dev.free(), KT_OK);
  EXPECT_EQ(dev.current, nullptr);
  EXPECT_EQ(dev.outputs.count, 0);
  EXPECT_EQ(dev.modes.count, 1);
  EXPECT_EQ(dev.inputs.count, 1);

  // exit also empties the two lists that free left alone, so m must not be used after this.
  EXPECT_EQ(dev.exit(), KT_OK);
  EXPECT_EQ(dev.modes.count, 0);
  EXPECT_EQ(dev.inputs.count, 0);
  EXPECT_EQ(dev.xruns(), 0u);
  EXPECT_FALSE(dev.lost());
}

// ---- copyBuffer against a plain 64-bit definition ----

struct Fmt {
  const char* name;
  uint32_t bits, padding;
  bool real;
  // A real format ignores padding. For integers the container counts: 20 bits and 12 of padding
  // make 4 bytes.
  uint32_t bytes() const { return real ? (bits == 64 ? 8 : 4) : (bits + padding) / 8; }
};

const Fmt kFormats[] = {
    {"i8", 8, 0, false},   {"i16", 16, 0, false},  {"i24", 24, 0, false},    {"i32", 32, 0, false},
    {"i24in32", 24, 8, false}, {"i20in32", 20, 12, false}, {"i12in16", 12, 4, false}, {"f32", 32, 0, true},
    {"f64", 64, 0, true},
};

// n must stay below 63, or the shift leaves the range of int64_t.
int64_t pow2(unsigned n) { return int64_t{1} << n; }

// The sample the container holds, as a signed number.
int64_t containerValue(const uint8_t* p, unsigned bytes) {
  int64_t v = 0;
  for (unsigned b = 0; b < bytes; ++b) v += int64_t{p[b]} * pow2(8 * b);
  // Two's complement: the bytes 00 00 80 add up to 8388608, which is 2^23, so 2^24 is taken off
  // and the value is -8388608.
  if (v >= pow2(8 * bytes - 1)) v -= pow2(8 * bytes);
  return v;
}

int64_t wrap32(int64_t v) {
  // Keeps the low 32 bits as a signed number. The remainder takes the sign of v in C++, so a
  // negative one is moved up before the upper half is folded down.
  v %= pow2(32);
  if (v < 0) v += pow2(32);
  return v >= pow2(31) ? v - pow2(32) : v;
}

double clampUnit(double x) {
  // NaN fails every comparison, so it needs its own test to end up at -1.
  if (std::isnan(x) || x < -1.0) return -1.0;
  return x > 1.0 ? 1.0 : x;
}

// Converts one sample the slow way: a full-scale 32-bit value a and the
// limited real x, then the destination's bytes.
std::vector<uint8_t> reference(const Fmt& from, const uint8_t* in, const Fmt& to) {
  int64_t a;
  double x;
  if (from.real) {
    x = from.bits == 64 ? [&] { double d; std::memcpy(&d, in, 8); return d; }()
                        : [&] { float f; std::memcpy(&f, in, 4); return double{f}; }();
    x = clampUnit(x);
    // Truncation goes towards zero: 0.25 gives 536870911.75 and so 536870911, or 0x1FFFFFFF.
    a = static_cast<int64_t>(std::trunc(x * 2147483647.0));
  } else {
    // Scaling moves the sample to the top of 32 bits and wrap32 drops the padding above it:
    // 0x5A5A5A5A as 24 in 32 becomes 0x5A5A5A00.
    a = wrap32(containerValue(in, from.bytes()) * pow2((32 - from.bits) % 32));
    // The most negative integer lies just below -1 after this division, so the limit applies to
    // integers too.
    x = clampUnit(static_cast<double>(a) / 2147483647.0);
  }
  std::vector<uint8_t> out(to.bytes());
  if (to.real) {
    if (to.bits == 64) std::memcpy(out.data(), &x, 8);
    else {
      const float f = static_cast<float>(x);
      std::memcpy(out.data(), &f, 4);
    }
  } else {
    // Floor division is the arithmetic shift; the low bytes are the container.
    const int64_t d = pow2((32 - to.bits) % 32);
    // Plain division would round negative values towards zero. A float of -1 gives a =
    // -2147483647, and with d = 65536 the floor is -32768, not -32767.
    int64_t v = a >= 0 ? a / d : -((-a + d - 1) / d);
    // Reducing by the container's width, not the sample's, copies the sign into the padding: -1 as
    // 24 in 32 becomes four bytes of 0xFF.
    v %= pow2(8 * to.bytes());
    if (v < 0) v += pow2(8 * to.bytes());
    for (unsigned b = 0; b < to.bytes(); ++b) out[b] = static_cast<uint8_t>(v / pow2(8 * b) % 256);
  }
  return out;
}

// Raw samples for a format: the extremes, small values and a spread.
std::vector<std::vector<uint8_t>> samplesFor(const Fmt& f) {
  std::vector<std::vector<uint8_t>> s;
  auto put = [&](const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    s.emplace_back(b, b + f.bytes());
  };
  if (f.real) {
    // Results are compared byte by byte, so -0.0 must keep its sign between real formats.
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.25, 1.5, -1.5, 2.0, 1e-9, -1e-9, 0.999999,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.123456789, -0.987654321};
    for (double v : values) {
      if (f.bits == 64) put(&v);
      else {
        const float g = static_cast<float>(v);
        put(&g);
      }
    }
  } else {
    // The values span the whole container, padding included, so padded formats also get padding
    // bits that are no copy of the sign, which the conversion must ignore.
    const unsigned width = 8 * f.bytes();
    const int64_t top = pow2(width - 1);
    const int64_t values[] = {0, 1, -1, top - 1, -top, top / 2, -top / 2, 0x1234, -0x4321, 0x5A5A5A5A, 0x40, -2};
    for (int64_t v : values) {
      // Values too large for the container wrap: 0x5A5A5A5A in one byte leaves 0x5A.
      int64_t u = v % pow2(width);
      if (u < 0) u += pow2(width);
      uint8_t b[4] = {};
      for (unsigned i = 0; i < f.bytes(); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
      put(b);
    }
  }
  return s;
}

void setUp(KT_Rts::Chan& c, const Fmt& f, uint32_t stride, std::vector<uint8_t>& storage, int32_t length) {
  // The channel only points into storage, which must outlive it and must not be resized while it
  // is in use.
  c.format = KT_Rts::formatWord(stride, f.bits, f.padding, f.real);
  c.length = length;
  c.data = storage.data();
}

TEST(RtsCopy, EveryFormatPairMatchesThePlainDefinition) {
  // Strides wider than the containers, odd ones among them, so that each
  // copy must step over bytes it must leave alone.
  constexpr uint8_t kUntouched = 0xA5;
  for (const Fmt& from : kFormats) {
    const std::vector<std::vector<uint8_t>> samples = samplesFor(from);
    const auto n = static_cast<int32_t>(samples.size());
    const uint32_t inStride = from.bytes() + 3;
    std::vector<uint8_t> in(static_cast<size_t>(n) * inStride, 0);
    for (int32_t i = 0; i < n; ++i) std::memcpy(&in[static_cast<size_t>(i) * inStride], samples[i].data(), from.bytes());
    for (const Fmt& to : kFormats) {
      const uint32_t outStride = to.bytes() * 2 + 1;
      std::vector<uint8_t> out(static_cast<size_t>(n) * outStride, kUntouched);
      KT_Rts::Chan src, dst;
      setUp(src, from, inStride, in, n);
      setUp(dst, to, outStride, out, n);
      ASSERT_EQ(KT_Rts::copyBuffer(&dst, &src), KT_OK) << from.name << " -> " << to.name;
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* got = &out[static_cast<size_t>(i) * outStride];
        const std::vector<uint8_t> want = reference(from, samples[i].data(), to);
        EXPECT_EQ(std::vector<uint8_t>(got, got + to.bytes()), want)
            << from.name << " -> " << to.name << " sample " << i;
        // The gap after the last sample is checked too, so a write past the final container is
        // noticed.
        for (uint32_t b = to.bytes(); b < outStride; ++b) ASSERT_EQ(got[b], kUntouched) << from.name << " -> " << to.name;
      }
    }
  }
}

// Single samples with known answers.
TEST(RtsCopy, KnownValues) {
  auto f32 = [](float v) { std::vector<uint8_t> b(4); std::memcpy(b.data(), &v, 4); return b; };
  auto f64 = [](double v) { std::vector<uint8_t> b(8); std::memcpy(b.data(), &v, 8); return b; };
  const uint32_t F32 = KT_Rts::formatFloat32, F64 = KT_Rts::formatWord(8, 64, 0, true);
  const uint32_t I16 = KT_Rts::formatWord(2, 16), I24 = KT_Rts::formatWord(3, 24), I32 = KT_Rts::formatWord(4, 32);
  // Written as literal words, so a change in how copyBuffer reads the format word shows even if
  // formatWord changes along with it.
  const uint32_t I24in32 = 0x00081804, I16in32 = 0x00101004;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Bytes are listed lowest first. Half scale, 0x4000, widens to 1073741824; divided by 2147483647
  // that is slightly above 0.5, which float rounds away and double keeps.
  struct Case {
    const char* what;
    uint32_t from, to;
    std::vector<uint8_t> in, out;
  } const cases[] = {
      {"16-bit half scale to float", I16, F32, {0x00, 0x40}, f32(0.5f)},
      {"16-bit half scale to double", I16, F64, {0x00, 0x40}, f64(1073741824.0 / 2147483647.0)},
      {"float above range to 16 bit", F32, I16, f32(1.5f), {0xFF, 0x7F}},
      {"float below range to 16 bit", F32, I16, f32(-1.5f), {0x00, 0x80}},
      {"not-a-number is -1", F32, F32, f32(nan), f32(-1.0f)},
      {"float to float limits", F32, F32, f32(2.0f), f32(1.0f)},
      {"24-bit 128 to 32 bit", I24, I32, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00, 0x00}},
      {"24-bit minimum to 32 bit", I24, I32, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}},
      {"32-bit minimum to float", I32, F32, {0x00, 0x00, 0x00, 0x80}, f32(-1.0f)},
      {"padded 24 to 16", I24in32, I16, {0xFF, 0xFF, 0x7F, 0x00}, {0xFF, 0x7F}},
      {"16 bit sign-extends into the padding of 16 in 32", I16, I16in32, {0x34, 0x92}, {0x34, 0x92, 0xFF, 0xFF}},
      {"double quarter to 32 bit", F64, I32, f64(0.25), {0xFF, 0xFF, 0xFF, 0x1F}},
  };
  for (const Case& c : cases) {
    // The filler makes sure that a copy which writes nothing cannot pass.
    std::vector<uint8_t> in = c.in, out(c.out.size(), 0xEE);
    KT_Rts::Chan src("", c.from, 1), dst("", c.to, 1);
    src.data = in.data();
    dst.data = out.data();
    ASSERT_EQ(KT_Rts::copyBuffer(&dst, &src), KT_OK) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
}

TEST(RtsCopy, RefusedCopiesChangeNothingAndDoNotStopLaterOnes) {
  // The failure mark belongs to the class, not to a channel, so one left by an earlier test must
  // go first.
  KT_Rts::clearCopyFailure();
  std::vector<float> a(512, 0.25f), b(512, 0.0f);
  KT_Rts::Chan src("", KT_Rts::formatFloat32, 512), dst("", KT_Rts::formatFloat32, 480);
  src.data = reinterpret_cast<uint8_t*>(a.data());
  dst.data = reinterpret_cast<uint8_t*>(b.data());
  EXPECT_EQ(KT_Rts::copyBuffer(&dst, &src), nullptr);
  EXPECT_EQ(b[0], 0.0f);
  EXPECT_TRUE(KT_Rts::copyFailed());

  // Containers wider than four bytes, and missing sample memory.
  KT_Rts::Chan wide("", KT_Rts::formatWord(5, 32, 8), 512);
  // Memory is present and both lengths are 512, so only the five-byte container can cause the
  // refusal.
  wide.data = dst.data;
  EXPECT_EQ(KT_Rts::copyBuffer(&wide, &src), nullptr);
  KT_Rts::Chan empty("", KT_Rts::formatFloat32, 512);
  EXPECT_EQ(KT_Rts::copyBuffer(&empty, &src), nullptr);
  EXPECT_EQ(KT_Rts::copyBuffer(nullptr, &src), nullptr);

  // A later copy of equal lengths works: one bad call is no reason to
  // silence every device of the process for good.
  src.length = 480;
  EXPECT_EQ(KT_Rts::copyBuffer(&dst, &src), KT_OK);
  EXPECT_EQ(b[479], 0.25f);
  EXPECT_EQ(b[480], 0.0f);
  // A good copy does not remove the mark; it stays until clearCopyFailure.
  EXPECT_TRUE(KT_Rts::copyFailed());
  KT_Rts::clearCopyFailure();
  EXPECT_FALSE(KT_Rts::copyFailed());

  // Zero samples: nothing to read, not even a pointer.
  KT_Rts::Chan none("", KT_Rts::formatFloat32, 0);
  KT_Rts::Chan none2("", KT_Rts::formatWord(2, 16), 0);
  // The formats differ and neither channel was given memory, yet a length of zero on both sides
  // counts as success.
  EXPECT_EQ(KT_Rts::copyBuffer(&none2, &none), KT_OK);
}

}  // namespace
