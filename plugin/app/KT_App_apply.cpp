// What each parameter's change does to the graph: the apply of its row, as
// typed calls on the effects of its band. Values reach the effects as the
// single-precision numbers that a script's option would give them.
#include <cmath>

#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_param.h"
#include "plugin/app/KT_Application.h"

namespace kt_app {

namespace {
long double powerOfTen(long double exponent) { return std::exp(kLn10 * exponent); }
long double oneMinus(float v) { return 1.0L - static_cast<long double>(v); }
}  // namespace

void Change::stageSwitching() const { app.updateSwitches(); }
void Change::levelGain() const { app.sendLevelGain(band); }

void applySwitches(const Change& c) { c.stageSwitching(); }

void applyBandTone(const Change& c) {
  if (auto* f = c.fx.bandFilter[c.band]) f->setFrequency(asOption(c.real()));
}

// The band's Q from its width: the band edges at f * q and f / q.
void applyBandWidth(const Change& c) {
  if (auto* f = c.fx.bandFilter[c.band]) f->setQ(asOption(oneMinus(c.real())));
}

// Cutoff lowers the shaper's clipping level, and the gain after it makes
// up for it (see levelGain).
void applyCutoff(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setLevel(asOption(0.5L * powerOfTen(static_cast<long double>(c.real()) * 0.05)));
  c.levelGain();
}

void applyKnee(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setKnee(asOption(c.real()));
}

void applyLevel(const Change& c) { c.levelGain(); }

void applyFeedback(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setFeedback(asOption(c.real()));
}

void applyAsymmetry(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setAsymmetry(c.integer());
}

void applyOutTone(const Change& c) {
  if (auto* f = c.fx.toneFilter[c.band]) f->setFrequency(asOption(c.real()));
}

void applyOutWidth(const Change& c) {
  if (auto* f = c.fx.toneFilter[c.band]) f->setQ(asOption(oneMinus(c.real())));
}

}  // namespace kt_app

// The gain after the shaper: 0.125 x 10^((Level - Cutoff - 12.5) / 20).
void KT_Application::sendLevelGainNow(int b) {
  const long double exponent = (static_cast<long double>(params[P_LEVEL + b]->real()) -
                                static_cast<long double>(params[P_CUTOFF + b]->real()) - 12.5) *
                               0.05;
  if (fx.levelGain[b]) fx.levelGain[b]->setK(kt_app::asOption(0.125L * std::exp(kt_app::kLn10 * exponent)));
}
