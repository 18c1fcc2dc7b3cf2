// The built module as a host loads it: its entry points, what it exports
// and that two copies in one process keep to themselves.
#include <dlfcn.h>
#include <fcntl.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plugin/vst/ventrix_ext.h"
#include "plugin/vst/vst2.h"
#include "plugin/app/KT_App_param_table.h"

namespace {

bool g_refuse = false;

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == audioMasterVersion) return g_refuse ? 0 : 2400;
  return 0;
}

struct Module {
  explicit Module(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL) : handle(dlopen(path.c_str(), flags)) {}
  ~Module() {
    if (handle) dlclose(handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  VstPluginMainProc entry(const char* name) const {
    return reinterpret_cast<VstPluginMainProc>(dlsym(handle, name));
  }
  void* handle;
};

void closeEffect(AEffect* e) { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }

TEST(Module, EveryEntryPointCreatesThePlugin) {
  Module m(VENTRIX_MODULE);
  ASSERT_NE(m.handle, nullptr) << dlerror();
  for (const char* name : {"VSTPluginMain", "main", "MAIN", "_VSTPluginMain", "_MAIN"}) {
    VstPluginMainProc entry = m.entry(name);
    ASSERT_NE(entry, nullptr) << name;
    AEffect* e = entry(&host);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->magic, vst2::kEffectMagic) << name;
    EXPECT_EQ(e->numParams, kt_app::kParamCount) << name;
    EXPECT_EQ(e->uniqueID, vst2::fourcc("NbVx")) << name;
    closeEffect(e);
  }
}

TEST(Module, HostWithoutVersionGetsNoPlugin) {
  Module m(VENTRIX_MODULE);
  ASSERT_NE(m.handle, nullptr) << dlerror();
  g_refuse = true;
  EXPECT_EQ(m.entry("VSTPluginMain")(&host), nullptr);
  g_refuse = false;
  EXPECT_EQ(m.entry("VSTPluginMain")(nullptr), nullptr);
}

std::vector<std::string> exportedNames(const std::string& path) {
  std::vector<std::string> names;
  std::string command = "nm -D --defined-only --demangle '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // "address type name"
    size_t first = l.find(' ');
    if (first == std::string::npos || first + 3 > l.size()) continue;
    names.push_back(l.substr(first + 1));  // "T name"
  }
  pclose(pipe);
  return names;
}

TEST(Module, ExportsOnlyEntryPointsAndFrameworkInterface) {
  const std::vector<std::string> names = exportedNames(VENTRIX_MODULE);
  ASSERT_FALSE(names.empty()) << "nm found nothing";
  const std::set<std::string> plain = {"VSTPluginMain", "main",       "MAIN",        "_VSTPluginMain",
                                       "_MAIN",         "hInstance",  "KT_error_func", "KT_initall",
                                       "_KT",           "KT_EMPTY",   "KT_specialobject", "KT_result_codes",
                                       "KT_OK",         "KT_Rts_instances"};
  const std::vector<std::string> prefixes = {"KT_ERROR_",    "KT_Soundpipe::process(", "KT_Wid_Pal::level(",
                                             "KT_Wid_Pal::m_ln(",  "KT_Wid_Pal_Line::KT_Wid_Pal_Line(",
                                             "KT_Win::",     "KT_Win_Image::",         "KT_Win_System::",  "KT_Win_X11::",
                                             "KT_Pic_Base<", "KT_Dlg_File::"};
  std::set<std::string> seen;
  for (const std::string& typed : names) {
    const char type = typed[0];
    const std::string name = typed.substr(2);
    // A unique global would be shared with another module's copy.
    EXPECT_NE(type, 'u') << name;
    bool allowed = plain.count(name) > 0;
    for (const std::string& p : prefixes) allowed = allowed || name.rfind(p, 0) == 0;
    EXPECT_TRUE(allowed) << "exported: " << name;
    seen.insert(name);
  }
  for (const char* required : {"VSTPluginMain", "main", "hInstance", "KT_EMPTY", "_KT", "KT_Rts_instances", "KT_OK",
                               "KT_Soundpipe::process()", "KT_Wid_Pal::m_ln(KT_Object*, KT_value)",
                               "KT_Wid_Pal_Line::KT_Wid_Pal_Line()"}) {
    EXPECT_TRUE(seen.count(required)) << required;
  }
}

TEST(Module, BindsItsOwnReferencesToItself) {
  Module m(VENTRIX_MODULE);
  ASSERT_NE(m.handle, nullptr) << dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(m.handle, RTLD_DI_LINKMAP, &map), 0);
  bool symbolic = false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_SYMBOLIC) symbolic = true;
    if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_SYMBOLIC)) symbolic = true;
  }
  EXPECT_TRUE(symbolic);
}

std::string copyModule(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ventrix-module-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / name;
  std::filesystem::copy_file(VENTRIX_MODULE, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

TEST(Module, TwoCopiesInOneProcessKeepTheirOwnState) {
  const std::string pathA = copyModule("A.so"), pathB = copyModule("B.so");
  {
    // Both global, the worst case: B's references could bind to A's copies.
    Module a(pathA, RTLD_NOW | RTLD_GLOBAL);
    Module b(pathB, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(a.handle, nullptr) << dlerror();
    ASSERT_NE(b.handle, nullptr) << dlerror();
    ASSERT_NE(a.handle, b.handle);
    EXPECT_NE(dlsym(a.handle, "_KT"), dlsym(b.handle, "_KT"));

    AEffect* ea = a.entry("VSTPluginMain")(&host);
    AEffect* eb = b.entry("VSTPluginMain")(&host);
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    // Each effect's code lies in its own copy.
    Dl_info ia{}, ib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(ea->dispatcher), &ia), 0);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(eb->dispatcher), &ib), 0);
    EXPECT_NE(ia.dli_fbase, ib.dli_fbase);

    for (AEffect* e : {ea, eb}) e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    constexpr int32_t speaker = kt_app::firstIndex(kt_app::group("speaker"));
    ea->setParameter(ea, speaker, 0.0f);
    EXPECT_EQ(eb->getParameter(eb, speaker), 1.0f);
    ea->setParameter(ea, speaker, 1.0f);

    std::vector<float> in(1024), outA(1024), outB(1024), scratch(1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    float* ins[] = {in.data()};
    float* outsA[] = {outA.data(), scratch.data()};
    float* outsB[] = {outB.data(), scratch.data()};
    ea->processReplacing(ea, ins, outsA, 1024);
    eb->processReplacing(eb, ins, outsB, 1024);
    EXPECT_EQ(outA, outB);
    closeEffect(ea);
    closeEffect(eb);
  }
  std::filesystem::remove_all(std::filesystem::path(pathA).parent_path());
}

// Standard output and error of the process, captured into a file while the
// object lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::filesystem::path& file) : file_(file) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Ends the capture; what was written meanwhile.
  std::string take() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (savedOut_ >= 0) {
      ::dup2(savedOut_, 1);
      ::dup2(savedErr_, 2);
      ::close(savedOut_);
      ::close(savedErr_);
      savedOut_ = savedErr_ = -1;
    }
    std::FILE* f = std::fopen(file_.c_str(), "rb");
    std::string text;
    if (f) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }
  ~CapturedOutput() { take(); }

 private:
  std::filesystem::path file_;
  int savedOut_ = -1, savedErr_ = -1;
};

// A host's standard output and error are its own: a whole session, idle
// calls, a failed preset request and a drawn editor included, says nothing
// on them.
TEST(Module, SaysNothingOnTheHostsOutput) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ventrix-quiet-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string said;
  {
    CapturedOutput capture(dir / "output.txt");
    Module m(VENTRIX_MODULE);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    AEffect* e = m.entry("VSTPluginMain")(&host);
    ASSERT_NE(e, nullptr);
    auto call = [e](int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
      return e->dispatcher(e, op, index, value, ptr, opt);
    };
    call(effOpen);
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effMainsChanged, 0, 1);
    std::vector<float> in(512, 0.25f), left(512), right(512);
    float* ins[] = {in.data()};
    float* outs[] = {left.data(), right.data()};
    char text[256];
    for (int i = 0; i < 32; ++i) {
      e->setParameter(e, i, 0.3f);
      call(effGetParamName, i, 0, text);
      call(effGetParamLabel, i, 0, text);
      call(effGetParamDisplay, i, 0, text);
      e->processReplacing(e, ins, outs, 512);
      call(effIdle);
      call(effEditIdle);
    }
    ventrix_ext::PresetRequest missing{};
    const std::string nowhere = (dir / "no" / "such.zelk").string();
    missing.path = nowhere.c_str();
    EXPECT_EQ(call(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kLoadPreset, &missing), 0);
    EXPECT_NE(missing.message[0], 0) << "the failure is told to the tool instead";
    std::vector<uint32_t> pixels(488 * 362);
    ventrix_ext::SnapshotRequest snap{pixels.data(), pixels.size(), 0, 0, 100};
    EXPECT_EQ(call(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kSnapshot, &snap), 1);
    call(effMainsChanged, 0, 0);
    closeEffect(e);
    said = capture.take();
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(said, "");
}

}  // namespace
