/*
 * Builds animated controls from markup with a factory and a fake host that records each running
 * timer and its interval. Fixture fires the timer through the manager and reads the frame back
 * from the last seven characters of the background path ("002.png" gives 2). The tests cover frame
 * order for each mode, attribute names and defaults, restarting with a new span, and formats that
 * must show nothing.
 */
#include "skin/sequence_controls.h"

#include <gtest/gtest.h>

#include "skin/markup_builder.h"
#include "skinui/control_manager.h"
#include "utils/text.h"

namespace {

// Matches both class names ignoring case; any other tag gets nullptr.
struct Factory : ISkinBuilderCallback {
  CControlUI* CreateSkinControl(const std::wstring& name) override {
    if (Utils::EqualsIgnoreCase(name, L"SequenceLabel")) return new CSequenceLabelUI;
    if (Utils::EqualsIgnoreCase(name, L"SequenceButton")) return new CSequenceButtonUI;
    return nullptr;
  }
};

// SetSystemTimer overwrites the interval, so an unchanged value after a second Start means the
// manager did not set the timer again.
struct Host : IManagerHost {
  bool SetSystemTimer(uint32_t id, uint32_t ms) override {
    running[id] = ms;
    return true;
  }
  void KillSystemTimer(uint32_t id) override { running.erase(id); }
  void PostNotifyWakeup() override {}
  void RequestRepaint() override {}
  std::map<uint32_t, uint32_t> running;
};

// Builds one animated control and ticks its timer, collecting the frame
// number of the background image after each tick (-1 while none).
struct Fixture {
  explicit Fixture(const std::string& element) {
    // The host is attached before the dialog so that a timer set at initialisation (autostart) is
    // recorded.
    m.SetHost(&host);
    std::string xml = "<Window><HorizontalLayout>" + element + "</HorizontalLayout></Window>";
    m.AttachDialog(CMarkupBuilder::Build(std::vector<uint8_t>(xml.begin(), xml.end()), m, &factory));
    control = m.FindControl(L"anim");
  }
  std::vector<int> Run(int ticks) {
    std::vector<int> frames;
    for (int i = 0; i < ticks; ++i) {
      // A killed timer ends the run early, so a stopping case yields fewer frames than ticks.
      if (host.running.empty()) break;
      m.OnSystemTimer(host.running.begin()->first);
      std::wstring image = control->GetBkImage();
      // An empty image records -1; otherwise the three digits before ".png" are read, which
      // assumes the %.3d.png format.
      frames.push_back(image.empty() ? -1 : std::stoi(image.substr(image.size() - 7, 3)));
    }
    return frames;
  }
  Host host;
  Factory factory;
  CSkinManagerUI m;
  CControlUI* control = nullptr;
};

TEST(SequenceTest, FrameOrderForEachMode) {
  // still_running says whether the timer remains set after the ticks. On its stop tick a case
  // records the unchanged image once more: round without loop gives 0,1,2,1 then 1 again. With
  // count 0 the unsigned bound is never passed, so frames keep rising.
  struct Case { const char* attrs; int ticks; std::vector<int> frames; bool still_running; } cases[] = {
      {"sequencecount='3'", 7, {0, 1, 2, 0, 1, 2, 0}, true},
      {"sequencecount='3' sequenceround='true'", 9, {0, 1, 2, 1, 0, 1, 2, 1, 0}, true},
      {"sequencecount='3' sequenceround='true' sequenceloop='false'", 9, {0, 1, 2, 1, 1}, false},
      {"sequencecount='3' sequenceloop='false'", 9, {0, 1, 2, 2}, false},
      {"sequencecount='1'", 3, {0, 0, 0}, true},
      {"sequencecount='0'", 3, {0, 1, 2}, true},
      // The most negative count acts as any negative one, without overflow.
      {"sequencecount='-2147483648'", 3, {0, 1, 2}, true},
      {"sequencecount='-2147483648' sequenceround='true'", 3, {0, 1, 2}, true},
      {"sequencecount='3' sequenceloop='False'", 5, {0, 1, 2, 0, 1}, true},
  };
  for (const Case& c : cases) {
    Fixture f(std::string("<SequenceLabel name='anim' autostart='true' "
                          "sequencebkimage='res\\mainWnd\\installBtnAnimate\\%.3d.png' ") +
              c.attrs + "/>");
    ASSERT_NE(f.control, nullptr) << c.attrs;
    EXPECT_EQ(f.Run(c.ticks), c.frames) << c.attrs;
    EXPECT_EQ(!f.host.running.empty(), c.still_running) << c.attrs;
  }
}

TEST(SequenceTest, AttributesDefaultsAndPaths) {
  Fixture f("<SequenceLabel name='anim' sequencebkimage='res\\mainWnd\\installBtnAnimate\\%.3d.png'"
            " SequenceCount='1' sequencespan='30' sequenceround='false' autostart='true'/>");
  auto* label = static_cast<CSequenceLabelUI*>(f.control->GetInterface(L"SequenceLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetClass(), L"SequenceLabel");
  EXPECT_EQ(label->GetFrameCount(), 1) << "count is named ignoring case";
  EXPECT_EQ(label->GetSpan(), 30);
  ASSERT_EQ(f.host.running.size(), 1u) << "autostart sets the timer at initialisation";
  EXPECT_EQ(f.host.running.begin()->second, 30u);
  f.Run(1);
  // Frame 0 through "%.3d" gives the three digits 000.
  EXPECT_EQ(label->GetBkImage(), L"res\\mainWnd\\installBtnAnimate\\000.png");

  // sequencebkimage is named case-sensitively.
  Fixture upper("<SequenceLabel name='anim' SequenceBkImage='x%d.png' sequencecount='2'/>");
  // The capitalised name falls through to the base control, leaving the format empty.
  EXPECT_EQ(static_cast<CSequenceLabelUI*>(upper.control)->GetFrameFormat(), L"");

  Fixture button("<SequenceButton name='anim'/>");
  auto* b = static_cast<CSequenceButtonUI*>(button.control->GetInterface(L"SequenceButton"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetSpan(), 60);
  EXPECT_TRUE(b->animation().back_and_forth_);
  EXPECT_NE(b->GetInterface(L"Button"), nullptr);
  EXPECT_TRUE(button.host.running.empty()) << "no autostart";
}

TEST(SequenceTest, RestartAndStop) {
  Fixture f("<SequenceLabel name='anim' sequencebkimage='res\\%.3d.png' sequencecount='5'"
            " sequencespan='40'/>");
  auto* label = static_cast<CSequenceLabelUI*>(f.control);
  label->Start();
  EXPECT_EQ(f.Run(3), (std::vector<int>{0, 1, 2}));
  // SetSpan changes only the stored span; the running timer keeps 40 until it is stopped.
  label->SetSpan(99);
  label->Start();
  EXPECT_EQ(f.host.running.begin()->second, 40u) << "a running timer keeps its interval";
  // Start reset the index, so frames restart at 0.
  EXPECT_EQ(f.Run(2), (std::vector<int>{0, 1}));
  label->Stop();
  EXPECT_TRUE(f.host.running.empty());
  label->Start();
  EXPECT_EQ(f.host.running.begin()->second, 99u) << "a stopped one takes the new span";
}

TEST(SequenceTest, HostileFormatsShowNothing) {
  // Each format fails IsFrameFormat: %s and %n are not integer conversions, %d%d has two,
  // plain.png has none, and %.3d% ends on a bare '%'.
  for (const char* format : {"%s.png", "%d%d.png", "%n", "plain.png", "%.3d%"}) {
    Fixture f(std::string("<SequenceLabel name='anim' autostart='true' sequencecount='2' "
                          "sequencebkimage='") + format + "'/>");
    f.m.OnSystemTimer(f.host.running.begin()->first);
    EXPECT_EQ(f.control->GetBkImage(), L"") << format;
  }
}

}  // namespace
