// examples/ventrix.kt against the plug-in's graph, line by line: the script
// run in process builds a pipe whose effects, in chain order, are the
// graph's stages (without the meters' detectors, which feed only the
// editor) and answer every option of their class as the plug-in's do at its
// defaults. A drift shows as the script line that no longer matches.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "app/app_access.h"
#include "plugin/app/KT_Application.h"
#include "tools/ktsh/shell.h"

namespace {

constexpr int kRate = 48000;

std::vector<KT_Effect*> chainOf(const KT_Soundpipe* pipe) {
  std::vector<KT_Effect*> chain;
  if (pipe) {
    for (KT_Effect* e : pipe->effects.items<KT_Effect>()) chain.push_back(e);
  }
  return chain;
}

// Every option of an object's class and its parents, with the reply it gives.
std::vector<std::pair<std::string, KT_value>> replies(KT_Object* o) {
  std::vector<std::pair<std::string, KT_value>> all;
  for (const KT_Descriptor* d = o->descriptor; d; d = KT_parent_of(d)) {
    for (const KT_Option* opt = d + 1; opt->name; ++opt) {
      const std::string name = opt->name;
      if (name == "delete" || name == "before") continue;  // actions, not settings
      all.emplace_back(name, opt->handler(o, KT_EMPTY));
    }
  }
  return all;
}

TEST(VentrixScript, EveryLineBuildsTheStageThePluginHolds) {
  KT_Application app;
  app.build();
  app.clock = kRate;
  app.distributeClock();
  KT_ApplicationTestAccess parts(app);
  KT_Graph& graph = parts.graph();

  // The script, line by line, noting the line that created each effect.
  ktsh::Shell shell;
  shell.setNumber("rate", kRate);
  const std::string path = KTSH_EXAMPLES "/ventrix.kt";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::map<const KT_Effect*, int> lineOf;
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    ASSERT_TRUE(shell.run(line, {path, number})) << path << ":" << number << ": " << line;
    for (KT_Effect* e : chainOf(shell.pipe())) lineOf.emplace(e, number);
  }
  // As a file run does: effects the script left without a clock get the file's rate.
  std::vector<KT_Effect*> script = chainOf(shell.pipe());
  for (KT_Effect* e : script) {
    if (e->clock.load() == 0) KT_exec("KT_Effect %o -clock %i", static_cast<void*>(e), kRate);
  }

  // The plug-in's buffers as the script names them.
  const std::map<const KT_Object*, const KT_Object*> buffers = {
      {graph.buf_i, shell.named("in")}, {graph.buf_o, shell.named("out")}, {graph.buf_t, shell.named("t")},
      {graph.buf_s, shell.named("s")},  {graph.buf_r1, shell.named("r1")}, {graph.buf_r2, shell.named("r2")},
  };
  std::vector<KT_Effect*> stages;
  for (KT_Effect* e : graph.stages()) {
    if (e != graph.fx.inputDetector && e != graph.fx.outputDetector) stages.push_back(e);
  }
  ASSERT_EQ(script.size(), stages.size()) << "the script's effects and the plug-in's stages";

  for (std::size_t k = 0; k < stages.size(); ++k) {
    KT_Effect* plugin = stages[k];
    KT_Effect* scripted = script[k];
    const std::string where = path + ":" + std::to_string(lineOf[scripted]) + ": ";
    ASSERT_EQ(scripted->descriptor, plugin->descriptor) << where << "the plug-in has " << plugin->command;
    const auto expected = replies(plugin);
    const auto got = replies(scripted);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& [option, want] = expected[i];
      const KT_value have = got[i].second;
      EXPECT_EQ(have.type, want.type) << where << "-" << option;
      if (want.type == KT_TYPE_OBJECT) {
        const auto mapped = buffers.find(want.asObject());
        EXPECT_TRUE(mapped != buffers.end() ? have.asObject() == mapped->second : have.asObject() == want.asObject())
            << where << "-" << option << " is not the plug-in's buffer";
      } else if (want.type == KT_TYPE_STRING) {
        EXPECT_STREQ(have.asString(), want.asString()) << where << "-" << option;
      } else {
        EXPECT_EQ(have.value, want.value) << where << "-" << option << " replies " << have.asReal() << " / "
                                          << have.asInt() << ", the plug-in's " << want.asReal() << " / "
                                          << want.asInt();
      }
    }
  }
  app.destroyObjects();
}

}  // namespace
