#include "KT/KT/audio/passes/KT_Passes.h"

#include "KT/KT/audio/pipe/KT_Soundpipe.h"

// Longer passes first: the bands pass takes what the band chain and band end
// passes would, where the bands are wired for it; the input stage that
// clears the bands' sum too, what the input stage would.
const KT_Pass* const KT_passes[] = {&KT_pass_input_clear, &KT_pass_input_stage, &KT_pass_bands, &KT_pass_band_chain,
                                    &KT_pass_band_end, &KT_pass_filter_bank, &KT_pass_output_stage};
const int32_t KT_pass_count = sizeof(KT_passes) / sizeof(KT_passes[0]);

namespace {

// A position's memo once the table has been asked: the row that suits it
// (plus one; 0 for none) and that row's flags.
constexpr uint32_t kAsked = 1u << 31;
constexpr uint32_t kRowMask = 0xF;
constexpr int kFlagShift = 4;

bool sameClasses(const KT_Pass& pass, KT_Lane* const* stages, int32_t positions) {
  if (positions < pass.length) return false;
  for (int32_t p = 0; p < pass.length; ++p) {
    if (typeid(*stages[p][0].effect) != *pass.classes[p]) return false;
  }
  return true;
}

uint32_t ask(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  for (int32_t row = 0; row < KT_pass_count; ++row) {
    const KT_Pass& pass = *KT_passes[row];
    if (!pass.match || (pass.wired != nullptr) != (count == 1) || !sameClasses(pass, stages, positions)) continue;
    if (const uint32_t flags = pass.match(stages, independent, positions, count)) {
      return kAsked | static_cast<uint32_t>(row + 1) | flags << kFlagShift;
    }
  }
  return kAsked;
}

}  // namespace

namespace {

// The row that suits the positions from stages[0], asked once while the
// lanes stay as described; -1 for none.
int32_t rowFor(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, uint32_t& flags) {
  uint32_t& memo = stages[0][0].memo;
  if (!(memo & kAsked)) memo = ask(stages, independent, positions, count);
  flags = memo >> kFlagShift & ((1u << 27) - 1);
  return static_cast<int32_t>(memo & kRowMask) - 1;
}

int64_t laneSamples(KT_Lane* const* stages, int32_t count) {
  int64_t total = 0;
  for (int32_t r = 0; r < count; ++r) total += stages[0][r].n;
  return total;
}

// Counts what a pass ran; false when it declined.
bool counted(const KT_Pass& pass, KT_Lane* const* stages, int32_t count, const KT_Pass::Result& ran) {
  const int64_t total = laneSamples(stages, count);
  KT_Soundpipe* pipe = stages[0][0].effect->pipe;
  if (ran.covered < 0) {
    if (pipe) pipe->counts.addWithout(pass.unit, total);
    return false;
  }
  if (pipe) {
    pipe->counts.add(pass.unit, ran.isa, ran.covered);
    pipe->counts.addWithout(pass.unit, total - ran.covered);
  }
  return true;
}

}  // namespace

int32_t KT_run_pass(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, uint8_t* taken) {
  uint32_t flags = 0;
  const int32_t row = rowFor(stages, independent, positions, count, flags);
  *taken = static_cast<uint8_t>(row + 1);
  if (row < 0) return 0;
  const KT_Pass& pass = *KT_passes[row];
  const auto* form = pass.forms.pick();
  const KT_Pass::Result ran = form ? form->run(stages, count, flags) : KT_Pass::Result{-1, KT_ISA_PLAIN};
  return counted(pass, stages, count, ran) ? pass.length : 0;
}

int32_t KT_pass_followers(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  uint32_t flags = 0;
  const int32_t row = rowFor(stages, independent, positions, count, flags);
  if (row < 0 || KT_passes[row]->length != positions || !KT_passes[row]->rides.pick()) return 0;
  int32_t depth = 0;
  for (const KT_Pass* p = KT_passes[row]->rider; p; p = p->rider) ++depth;
  return depth;
}

bool KT_pass_carries(const KT_Pass& pass, KT_Lane* const* stages, int32_t count, const KT_Ride& ride) {
  if (!pass.rider || pass.rider->length != ride.positions) return false;
  uint32_t flags = 0;
  const int32_t row = rowFor(ride.stages, ride.independent, ride.positions, ride.count, flags);
  return row >= 0 && KT_passes[row] == pass.rider && pass.carries(stages, count, ride.stages, ride.count);
}

int32_t KT_run_pass(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, uint8_t* taken,
                    const KT_Ride& ride, int32_t& took) {
  took = 0;
  uint32_t flags = 0;
  const int32_t row = rowFor(stages, independent, positions, count, flags);
  if (row < 0 || KT_passes[row]->length != positions) return KT_run_pass(stages, independent, positions, count, taken);
  const KT_Pass& pass = *KT_passes[row];
  const auto* form = pass.rides.pick();
  if (!form || !KT_pass_carries(pass, stages, count, ride)) return KT_run_pass(stages, independent, positions, count, taken);
  *taken = static_cast<uint8_t>(row + 1);
  const KT_Pass::Result ran = form->run(stages, count, flags, ride, took);
  if (!counted(pass, stages, count, ran)) {
    took = 0;
    return 0;
  }
  // Each group taken counts in the form of its own that its level gives.
  const KT_Ride* r = &ride;
  for (int32_t k = 0; k < took && r; ++k, r = r->next) {
    uint32_t riderFlags = 0;
    const int32_t riderRow = rowFor(r->stages, r->independent, r->positions, r->count, riderFlags);
    *r->taken = static_cast<uint8_t>(riderRow + 1);
    const KT_Pass& rider = *KT_passes[riderRow];
    const auto* own = rider.forms.pick();
    const int64_t samples = laneSamples(r->stages, r->count);
    counted(rider, r->stages, r->count, {samples, own ? own->isa : ran.isa});
    if (KT_Soundpipe* pipe = r->stages[0][0].effect->pipe) pipe->counts.addCarried(rider.unit, samples);
  }
  return pass.length;
}

int32_t KT_pass_run_length(const KT_Lane* lanes, int32_t count) {
  for (int32_t row = 0; row < KT_pass_count; ++row) {
    const KT_Pass& pass = *KT_passes[row];
    if (!pass.wired || count < pass.length) continue;
    bool same = true;
    for (int32_t p = 0; p < pass.length && same; ++p) same = typeid(*lanes[p].effect) == *pass.classes[p];
    if (same && pass.wired(lanes)) return pass.length;
  }
  return 0;
}
