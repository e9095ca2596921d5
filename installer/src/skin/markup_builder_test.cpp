/*
 * Tests for the skin markup builder and the skin controls it produces, run headless. BuildInto
 * builds markup into a CSkinManagerUI, attaches the root, sets the client size to the size the
 * markup asked for and paints once; the tests then look controls up by name or point and check
 * attributes, positions, pixels and notifications. Recorder collects each notification as one
 * "type:sender:wParam:lParam" string, and the host fakes log timer requests and wake-ups or supply
 * clipboard text. Where a host is used it is declared before the manager so that it outlives it.
 */
#include "skin/markup_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "skinui/container.h"
#include "skinui/control_manager.h"
#include "skinui/controls.h"
#include "skinui/edit.h"
#include "skinui/image_description.h"
#include "skinui/painter.h"
#include "utils/text.h"

namespace {

// Copies the bytes of the narrow string, so UTF-8 literals reach the builder unchanged.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Recorder : ISkinNotifier {
  void Notify(SkinNotify& msg) override {
    // Example: a click from the control named cb becomes "click:cb:0:0"; with no sender the name
    // part is empty.
    seen.push_back(Utils::WideToUtf8(msg.type) + ":" +
                   (msg.sender ? Utils::WideToUtf8(msg.sender->GetName()) : "") + ":" +
                   std::to_string(msg.wParam) + ":" + std::to_string(msg.lParam));
  }
  std::vector<std::string> seen;
};

// Builds |xml| into |m| and lays it out at the skin's size.
CControlUI* BuildInto(CSkinManagerUI& m, const std::string& xml, ISkinBuilderCallback* cb = nullptr) {
  // No error string is asked for; a test that needs the error text calls Build itself.
  CControlUI* root = CMarkupBuilder::Build(Bytes(xml), m, cb);
  if (root != nullptr) {
    m.AttachDialog(root);
    // The init size comes from the window's size attribute, so controls are placed as the markup
    // asked.
    m.SetClientSize(m.GetInitSize());
    skinui::Bitmap fb;
    // The paint goes into a throwaway bitmap; the tests read positions only after this call.
    m.Paint(fb);
  }
  return root;
}

TEST(MarkupBuilderTest, WindowAttributesFontsAndCustomAttributes) {
  CSkinManagerUI m;
  // The markup starts with a UTF-8 byte-order mark, a declaration and a comment and spells the
  // root in mixed case, so each of these must be accepted.
  ASSERT_NE(BuildInto(m, "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>"
                         "<!-- comment --><wINDOW size='600,400' caption='0,0,0,35' roundcorner='2,2'"
                         " showshadow='TRUE' shadowcolor='#26003B76' bogus='x'>"
                         "<Font id='0' name='微软雅黑' size='14' default='true'/>"
                         "<Font id='1' name='Other' size='18' bold='true' underline='true'/>"
                         "<Font name='NoId' size='30'/>"
                         "<Font id='3' size='30'/>"
                         "<Font id='-2' name='Negative'/>"
                         "<FONT id='4' name='Upper'/>"
                         "<Control/></wINDOW>"),
            nullptr);
  EXPECT_EQ(m.GetInitSize(), (skinui::Size{600, 400}));
  EXPECT_EQ(m.GetCaptionRect(), (skinui::Rect{0, 0, 0, 35}));
  EXPECT_EQ(m.GetRoundCorner(), (skinui::Size{2, 2}));
  // showshadow and shadowcolor are not handled by the window rules, so they are kept as custom
  // attributes with their text unchanged.
  EXPECT_EQ(m.GetWindowCustomAttribute(L"showshadow"), L"TRUE");
  EXPECT_EQ(m.GetWindowCustomAttribute(L"shadowcolor"), L"#26003B76");
  EXPECT_EQ(m.GetWindowCustomAttribute(L"bogus"), L"x");
  // size was taken by SetInitSize and so is never stored as a custom attribute.
  EXPECT_EQ(m.GetWindowCustomAttribute(L"size"), L"") << "known attributes are not custom";

  EXPECT_TRUE(m.HasFont(0));
  EXPECT_TRUE(m.HasFont(1));
  EXPECT_TRUE(m.HasFont(4)) << "element names ignore case";
  EXPECT_FALSE(m.HasFont(3)) << "a font without a name defines nothing";
  // A negative id is refused even though the font has a name.
  EXPECT_FALSE(m.HasFont(-2));
  EXPECT_EQ(m.GetFont(1).size, 18);
  EXPECT_TRUE(m.GetFont(1).bold);
  EXPECT_TRUE(m.GetFont(1).underline);
  // Font 77 was never defined, so the lookup falls back to font 0, the one marked default.
  EXPECT_EQ(m.GetFont(77).face, L"微软雅黑") << "unknown ids give the default font";
  EXPECT_EQ(m.GetFont(77).size, 14);
}

TEST(MarkupBuilderTest, ElementRulesAndNameLookup) {
  CSkinManagerUI m;
  // Element names in any case are accepted; Mystery is unknown and no callback is given, so it and
  // the Button inside it are never built.
  ASSERT_NE(BuildInto(m, "<Window size='100,100'>"
                         "<VERTICALLAYOUT name='winCtn'>"
                         "  <button name='okBtn' text='OK' isstretchfore='true' hotfont='1'/>"
                         "  <Mystery name='hidden'><Button name='inside'/></Mystery>"
                         "  <Label name='lbl' userdata='free text'/>"
                         "</VERTICALLAYOUT></Window>"),
            nullptr);
  ASSERT_NE(m.FindControl(L"winCtn"), nullptr);
  EXPECT_EQ(m.FindControl(L"WinCtn"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(m.FindControl(L"hidden"), nullptr) << "unknown elements are skipped";
  EXPECT_EQ(m.FindControl(L"inside"), nullptr) << "together with their children";
  CControlUI* ok = m.FindControl(L"okBtn");
  ASSERT_NE(ok, nullptr);
  // GetClass reports the class's own spelling, not the element's "button".
  EXPECT_EQ(ok->GetClass(), L"Button");
  EXPECT_EQ(ok->GetText(), L"OK");
  EXPECT_EQ(m.FindControl(L"lbl")->GetUserData(), L"free text");
  // userdata is set only from the markup, so a control without it reports an empty string.
  EXPECT_EQ(ok->GetUserData(), L"");
}

TEST(MarkupBuilderTest, OnlyTheFirst64AttributesCount) {
  for (int filler : {63, 64}) {
    // With 63 fillers, name is the 64th attribute and counts; with 64 fillers it is the 65th and
    // is dropped.
    std::string xml = "<Window><Label";
    for (int i = 0; i < filler; ++i) xml += " a" + std::to_string(i) + "='1'";
    xml += " name='late'/></Window>";
    CSkinManagerUI m;
    ASSERT_NE(BuildInto(m, xml), nullptr);
    EXPECT_EQ(m.FindControl(L"late") != nullptr, filler == 63) << filler << " attributes before";
  }
}

TEST(MarkupBuilderTest, BadMarkupIsRefusedWithoutCrashing) {
  CSkinManagerUI m;
  std::wstring error;
  // Plain text is not XML, so the parse fails and the error string is filled.
  EXPECT_EQ(CMarkupBuilder::Build(Bytes("this is not xml"), m, nullptr, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Fonts alone make no control, so Build returns nullptr.
  EXPECT_EQ(CMarkupBuilder::Build(Bytes("<Window><Font id='0' name='x'/></Window>"), m, nullptr),
            nullptr) << "no control";
  EXPECT_EQ(CMarkupBuilder::Build(Bytes("<Window><Label>"), m, nullptr), nullptr) << "unclosed";
  // The error says where the markup broke.
  EXPECT_EQ(CMarkupBuilder::Build(Bytes("<Window>\n<Label x=1/></Window>"), m, nullptr, &error), nullptr);
  EXPECT_NE(error.find(L" at byte "), std::wstring::npos) << Utils::WideToUtf8(error);
  // Each of these, the empty buffer included, must give nullptr and a non-empty error.
  for (const char* broken : {"", "<a></b>", "<a x='1/>", "<!-- open", "<a><![CDATA[x</a>", "<a></a"}) {
    error.clear();
    EXPECT_EQ(CMarkupBuilder::Build(Bytes(broken), m, nullptr, &error), nullptr) << broken;
    EXPECT_FALSE(error.empty()) << broken;
  }

  // References are decoded and white space in values becomes spaces;
  // comments, processing instructions and text around the elements are read past.
  CSkinManagerUI r;
  ASSERT_NE(BuildInto(r, "<?xml version='1.0'?><!-- c --><Window><Label name='a&amp;b&#x4e2d;\t1'>text</Label></Window>"),
            nullptr);
  // The name looked up is the decoded value, with the tab turned into a space.
  EXPECT_NE(r.FindControl(L"a&b\u4e2d 1"), nullptr);

  // 10,000 nested layouts: built down to the depth limit, deeper ones dropped.
  std::string deep = "<Window>";
  // BuildControl stops past kMaxDepth, so the Label at the bottom of 10,000 levels is never built.
  for (int i = 0; i < 10000; ++i) deep += "<VerticalLayout>";
  deep += "<Label name='bottom'/>";
  for (int i = 0; i < 10000; ++i) deep += "</VerticalLayout>";
  deep += "</Window>";
  CSkinManagerUI d;
  // The layouts down to the limit still form a root, so Build succeeds.
  ASSERT_NE(BuildInto(d, deep), nullptr);
  EXPECT_EQ(d.FindControl(L"bottom"), nullptr);
}

struct SequenceFactory : ISkinBuilderCallback {
  CControlUI* CreateSkinControl(const std::wstring& name) override {
    asked.push_back(name);
    // Only "SequenceLabel", in any case, gets a control; every other name gets nullptr.
    return Utils::EqualsIgnoreCase(name, L"SequenceLabel") ? new CLabelUI : nullptr;
  }
  std::vector<std::wstring> asked;
};

TEST(MarkupBuilderTest, UnknownElementsGoToTheCallback) {
  CSkinManagerUI m;
  SequenceFactory factory;
  // HorizontalLayout is built in and never reaches the callback; sequencelabel and Other both do.
  ASSERT_NE(BuildInto(m, "<Window><HorizontalLayout><sequencelabel name='anim'/>"
                         "<Other name='o'/></HorizontalLayout></Window>", &factory), nullptr);
  EXPECT_NE(m.FindControl(L"anim"), nullptr);
  EXPECT_EQ(m.FindControl(L"o"), nullptr);
  // Exactly two requests: the window and the built-in layout are never passed to the callback.
  ASSERT_EQ(factory.asked.size(), 2u);
  EXPECT_EQ(factory.asked[0], L"sequencelabel") << "the element name as written";
}

TEST(LayoutTest, FixedStretchedAndPadding) {
  CSkinManagerUI m;
  ASSERT_NE(BuildInto(m, "<Window size='300,200'><VerticalLayout inset='10,10,10,10'>"
                         "<HorizontalLayout name='bar' height='40'>"
                         "  <Button name='a' width='50' padding='5,0,5,0'/>"
                         "  <Control name='gap'/>"
                         "  <Button name='b' width='60' height='20' padding='0,10,0,0'/>"
                         "</HorizontalLayout>"
                         "<Control name='fill'/>"
                         "<Label name='foot' pos='0,0,120,30'/>"
                         "<Label name='gone' height='500' visible='false'/>"
                         "</VerticalLayout></Window>"),
            nullptr);
  // Trace: the window is 300 by 200 and the inset of 10 leaves 10..290 by 10..190. bar is 40 high,
  // so 10..50. a is 50 wide after a left padding of 5, so 15..65. b is 60 wide at the right edge,
  // 230..290, with its top pushed by 10 to 20 and a height of 20. gap takes 65+5=70 to 230. foot
  // takes 120 by 30 at the bottom, 160..190, and fill stretches over the rest, 50..160; the
  // invisible label takes no space.
  struct Case { const wchar_t* name; skinui::Rect want; } cases[] = {
      {L"bar", {10, 10, 290, 50}},  {L"a", {15, 10, 65, 50}},   {L"gap", {70, 10, 230, 50}},
      {L"b", {230, 20, 290, 40}},   {L"fill", {10, 50, 290, 160}}, {L"foot", {10, 160, 130, 190}},
  };
  for (const Case& c : cases) {
    CControlUI* ctl = m.FindControl(c.name);
    ASSERT_NE(ctl, nullptr) << Utils::WideToUtf8(c.name);
    const skinui::Rect& r = ctl->GetPos();
    EXPECT_EQ(r, c.want) << Utils::WideToUtf8(c.name) << " at " << r.left << "," << r.top << ","
                         << r.right << "," << r.bottom;
  }
  // (20,20) lies inside a, and the hit test gives the deepest control there rather than the bar.
  EXPECT_EQ(m.FindControl(skinui::Point{20, 20}), m.FindControl(L"a"));
  EXPECT_EQ(m.FindControl(skinui::Point{100, 100}), m.FindControl(L"fill"));
  // (5,5) lies in the layout's inset, where no child sits, so the layout itself is hit.
  EXPECT_EQ(m.FindControl(skinui::Point{5, 5})->GetClass(), L"VerticalLayout");
}

TEST(TabLayoutTest, SelectionRules) {
  CSkinManagerUI m;
  Recorder rec;
  m.AddNotifier(&rec);
  ASSERT_NE(BuildInto(m, "<Window size='50,50'><TabLayout name='tabs'>"
                         "<Label name='p0'/><Label name='p1'/><Label name='p2'/>"
                         "</TabLayout></Window>"), nullptr);
  auto* tabs = static_cast<CTabLayoutUI*>(m.FindControl(L"tabs")->GetInterface(L"TabLayout"));
  ASSERT_NE(tabs, nullptr);
  // A new tab layout shows page 0 and hides the others.
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_TRUE(m.FindControl(L"p0")->IsVisible());
  EXPECT_FALSE(m.FindControl(L"p1")->IsVisible());
  EXPECT_TRUE(rec.seen.empty()) << "loading raises nothing";

  // Choosing the current page or an index outside 0..2 returns false and raises nothing.
  EXPECT_FALSE(tabs->SelectItem(0)) << "the current page again";
  EXPECT_FALSE(tabs->SelectItem(3));
  EXPECT_FALSE(tabs->SelectItem(-1));
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_TRUE(tabs->SelectItem(2));
  // A false second argument changes the page without a notification, so only the switch to page 2
  // is recorded.
  EXPECT_TRUE(tabs->SelectItem(1, false));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_TRUE(m.FindControl(L"p1")->IsVisible());
  EXPECT_FALSE(m.FindControl(L"p2")->IsVisible());
  // The single record is the switch from page 0 to page 2.
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"tabselect:tabs:2:0"}));
}

TEST(CheckBoxTest, ClickTogglesAndSelectChangedOnlyOnChange) {
  CSkinManagerUI m;
  Recorder rec;
  m.AddNotifier(&rec);
  ASSERT_NE(BuildInto(m, "<Window size='100,40'><HorizontalLayout>"
                         "<CheckBox name='cb' width='50' selected='true'/></HorizontalLayout></Window>"),
            nullptr);
  auto* cb = static_cast<CCheckBoxUI*>(m.FindControl(L"cb")->GetInterface(L"CheckBox"));
  ASSERT_NE(cb, nullptr);
  EXPECT_TRUE(cb->IsSelected());
  EXPECT_EQ(cb->GetClass(), L"CheckBox");
  // A checkbox also answers to the Option interface.
  EXPECT_NE(cb->GetInterface(L"Option"), nullptr);
  // Setting the state it already has raises nothing.
  cb->Selected(true);
  EXPECT_TRUE(rec.seen.empty());
  cb->Selected(false);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"selectchanged:cb:0:0"}));

  // A real click through the manager: down and up inside the box.
  rec.seen.clear();
  intptr_t r = 0;
  // (10,10) lies inside the 50-pixel-wide box; press and release there give a click and then
  // selectchanged, turning the box back on.
  m.MessageHandler(skinui::kWmLButtonDown, 0, skinui::MakeLParam(10, 10), r);
  m.MessageHandler(skinui::kWmLButtonUp, 0, skinui::MakeLParam(10, 10), r);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"click:cb:0:0", "selectchanged:cb:0:0"}));
  EXPECT_TRUE(cb->IsSelected());
  // Released outside: no click.
  rec.seen.clear();
  m.MessageHandler(skinui::kWmLButtonDown, 0, skinui::MakeLParam(10, 10), r);
  // The release at x=80 lies outside the box, so nothing is raised.
  m.MessageHandler(skinui::kWmLButtonUp, 0, skinui::MakeLParam(80, 10), r);
  EXPECT_TRUE(rec.seen.empty());
  // Disabled: no click.
  cb->SetEnabled(false);
  m.MessageHandler(skinui::kWmLButtonDown, 0, skinui::MakeLParam(10, 10), r);
  m.MessageHandler(skinui::kWmLButtonUp, 0, skinui::MakeLParam(10, 10), r);
  EXPECT_TRUE(rec.seen.empty());
}

// Records what the manager asks of its window.
struct RecordingHost : IManagerHost {
  // Every timer request is logged as "set id ms" or "kill id" and accepted.
  bool SetSystemTimer(uint32_t id, uint32_t ms) override {
    calls.push_back("set " + std::to_string(id) + " " + std::to_string(ms));
    return true;
  }
  void KillSystemTimer(uint32_t id) override { calls.push_back("kill " + std::to_string(id)); }
  void PostNotifyWakeup() override { ++wakeups; }
  void RequestRepaint() override {}
  std::vector<std::string> calls;
  int wakeups = 0;
};

TEST(TimerTest, RearmRulesAndTimerNotification) {
  RecordingHost host;  // outlives the manager, which kills its timers when destroyed
  CSkinManagerUI m;
  m.SetHost(&host);
  Recorder rec;
  m.AddNotifier(&rec);
  ASSERT_NE(BuildInto(m, "<Window><VerticalLayout name='root'><Label name='l'/></VerticalLayout></Window>"),
            nullptr);
  CControlUI* root = m.FindControl(L"root");
  CControlUI* label = m.FindControl(L"l");
  // The manager gives the host its own timer numbers: 1 for root's timer 10 and, below, 2 for the
  // label's.
  EXPECT_TRUE(m.SetTimer(root, 10, 3000));
  // A running timer keeps its interval; SetTimer returns false and the host is not called.
  EXPECT_FALSE(m.SetTimer(root, 10, 50)) << "running: unchanged";
  EXPECT_EQ(m.TimerInterval(root, 10), 3000u);
  EXPECT_TRUE(m.SetTimer(label, 10, 70)) << "same id, other control: a new timer";
  EXPECT_TRUE(m.KillTimer(root, 10));
  EXPECT_TRUE(m.SetTimer(root, 10, 50)) << "killed: re-armed with the new interval";
  EXPECT_EQ(m.TimerInterval(root, 10), 50u);
  // After the kill the host number 1 is used again for root's re-armed timer.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"set 1 3000", "set 2 70", "kill 1", "set 1 50"}));

  // OnSystemTimer takes the host's number and raises "timer" with the control's own id, 10, as
  // wParam.
  m.OnSystemTimer(1);
  m.OnSystemTimer(2);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"timer:root:10:0", "timer:l:10:0"}));
  m.KillTimer(label, 10);
  rec.seen.clear();
  m.OnSystemTimer(2);
  EXPECT_TRUE(rec.seen.empty()) << "a killed timer raises nothing";
}

TEST(NotifyTest, QueuedNotificationsWaitForTheWindowThread) {
  RecordingHost host;  // outlives the manager, which kills its timers when destroyed
  CSkinManagerUI m;
  m.SetHost(&host);
  Recorder rec;
  m.AddNotifier(&rec);
  ASSERT_NE(BuildInto(m, "<Window><Control name='root'/></Window>"), nullptr);
  CControlUI* root = m.FindControl(L"root");
  bool listener_first = false;
  root->OnNotify.push_back([&](SkinNotify&) {
    listener_first = rec.seen.empty();
    return true;
  });
  // The last argument queues the notification: nothing is delivered yet and the host is asked once
  // to wake the window thread.
  m.SendNotify(root, L"checknet", 5, 0, true);
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_EQ(host.wakeups, 1);
  intptr_t r = 0;
  // Handling the queued-notification message delivers what was waiting.
  m.MessageHandler(skinui::kWmSkinNotifyQueued, 0, 0, r);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"checknet:root:5:0"}));
  EXPECT_TRUE(listener_first) << "the sender's listeners hear it before the window";
}

TEST(ImageDescriptionTest, PlainPathsPairsAndTheClosingQuoteRule) {
  using skinui::ParseImageDescription;
  auto d = ParseImageDescription(L"res\\mainWnd\\bg1.png");
  EXPECT_EQ(d.file, L"res\\mainWnd\\bg1.png");
  // A bare path is taken as the file, with fade at its default of 255.
  EXPECT_EQ(d.fade, 255);

  d = ParseImageDescription(L"file='res\\a.png' source='1,2,3,4' dest='0,2,16,18' corner='2,2,2,2' "
                            L"mask='#FF00FF' fade='128' hole='true' xtiled='true' ytiled='false' "
                            L"hsl='true' res='r' restype='png'");
  EXPECT_EQ(d.file, L"res\\a.png");
  EXPECT_EQ(d.source, (skinui::Rect{1, 2, 3, 4}));
  EXPECT_EQ(d.dest, (skinui::Rect{0, 2, 16, 18}));
  EXPECT_EQ(d.corner, (skinui::Rect{2, 2, 2, 2}));
  EXPECT_EQ(d.mask, 0xFF00FFu);
  EXPECT_EQ(d.fade, 128);
  EXPECT_TRUE(d.hole);
  EXPECT_TRUE(d.xtiled);
  EXPECT_FALSE(d.ytiled);
  EXPECT_TRUE(d.hsl);
  EXPECT_EQ(d.res, L"r");
  EXPECT_EQ(d.restype, L"png");

  // scale9 sets the same corner as corner.
  EXPECT_EQ(ParseImageDescription(L"scale9='1,1,1,1' file='x.png'").corner, (skinui::Rect{1, 1, 1, 1}));
  EXPECT_TRUE(ParseImageDescription(L"color='#FF112233'").has_color);
  // A colour may be written with 0x as well as with #.
  EXPECT_EQ(ParseImageDescription(L"color='0xFF112233'").color, 0xFF112233u);

  // A closing quote followed directly by another key ends parsing there.
  d = ParseImageDescription(L"file='a.png'fade='10' hole='true'");
  EXPECT_EQ(d.file, L"a.png");
  EXPECT_EQ(d.fade, 255);
  EXPECT_FALSE(d.hole);
  // Quotes pair up in order: here the value of fade runs to the next quote,
  // and the quote left over ends parsing.
  d = ParseImageDescription(L"file='a.png' fade='10 hole='true'");
  EXPECT_EQ(d.file, L"a.png");
  EXPECT_EQ(d.fade, 10);
  EXPECT_FALSE(d.hole);
  // An unclosed quote drops its pair.
  d = ParseImageDescription(L"file='a.png' corner='1,1,1,1");
  EXPECT_EQ(d.file, L"a.png");
  EXPECT_TRUE(d.corner.IsZero());
  // Empty values are ignored.
  d = ParseImageDescription(L"file='a.png' fade='' hole='true'");
  EXPECT_EQ(d.fade, 255);
  EXPECT_TRUE(d.hole);
}

TEST(ImageDescriptionTest, NumbersAreClampedWhereTheyAreRead) {
  struct Case {
    const wchar_t* text;
    long want;
  } cases[] = {
      {L"12", 12},
      {L"-7px", -7},
      {L"2147483647", skinui::kMarkupIntLimit},
      {L"-2147483648", -skinui::kMarkupIntLimit},
      {L"99999999999999999999999", skinui::kMarkupIntLimit},
      {L"-99999999999999999999999", -skinui::kMarkupIntLimit},
  };
  // Trailing text after the number is ignored, as "-7px" gives -7, and values at or past the limit
  // come out as the limit with their sign.
  for (const Case& c : cases) EXPECT_EQ(skinui::ParseMarkupInt(c.text), c.want) << c.text;
  // Each field of the rectangle is clamped on its own.
  EXPECT_EQ(skinui::ParseMarkupRect(L"1073741824,0,1073741824,-2147483648"),
            (skinui::Rect{skinui::kMarkupIntLimit, 0, skinui::kMarkupIntLimit, -skinui::kMarkupIntLimit}));
}

// Renders |xml| headless with images read from a map of generated PNGs.
skinui::Bitmap Render(CSkinManagerUI& m, const std::string& xml) {
  BuildInto(m, xml);
  skinui::Bitmap fb;
  m.Paint(fb);
  return fb;
}

TEST(RenderTest, ImagesByDescriptionAndMissingImages) {
  skinui::Bitmap red(2, 2, 0xFFFF0000);
  std::vector<uint8_t> png = skinui::EncodePng(red);
  CSkinManagerUI m;
  int reads = 0;
  // The reader counts its calls and knows only res\red.png.
  m.SetFileReader([&](const std::wstring& path, std::vector<uint8_t>& bytes) {
    ++reads;
    if (path != L"res\\red.png") return false;
    bytes = png;
    return true;
  });
  skinui::Bitmap fb = Render(m, "<Window size='40,20'><HorizontalLayout bkcolor='#FFFFFFFF'>"
                                "<Label width='20' bkimage=\"file='res\\red.png' dest='5,5,10,10'\"/>"
                                "<Button name='b' width='20' normalimage='res\\none.png'/>"
                                "</HorizontalLayout></Window>");
  // Outside the image the layout's white background shows.
  EXPECT_EQ(fb.at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(fb.at(5, 5), 0xFFFF0000u) << "dest shifts the image";
  EXPECT_EQ(fb.at(9, 9), 0xFFFF0000u);
  // dest places the 2 by 2 image in 5..10 with the right and bottom edges excluded, so (9,9) is
  // red and (10,10) white.
  EXPECT_EQ(fb.at(10, 10), 0xFFFFFFFFu);
  // The button covers x 20..40; its missing image leaves the white background.
  EXPECT_EQ(fb.at(30, 10), 0xFFFFFFFFu) << "a missing image is not drawn";
  int before = reads;
  m.Paint(fb);
  // A second paint reads no file: the loaded image and the missing one are both remembered.
  EXPECT_EQ(reads, before) << "hits and misses are cached";
}

// Extreme numbers in the markup once overflowed signed arithmetic in the
// layout, the painter and the text service (a sanitizer build shows it); the
// window must still render, at a sane size.
TEST(RenderTest, ExtremeNumbersInMarkupRenderWithoutOverflow) {
  skinui::Bitmap red(4, 4, 0xFFFF0000);
  std::vector<uint8_t> png = skinui::EncodePng(red);
  CSkinManagerUI m;
  m.SetFileReader([&](const std::wstring&, std::vector<uint8_t>& bytes) {
    bytes = png;
    return true;
  });
  // Every number here sits at the int limits; the font and window sizes are clamped where they are
  // read, and the frame stays at the asked 60 by 40.
  skinui::Bitmap fb = Render(
      m,
      "<Window size='60,40' caption='0,0,-2147483648,2147483647' roundcorner='2147483647,2147483647'>"
      "<Font id='0' name='微软雅黑' size='2147483647' bold='true' default='true'/>"
      "<Font id='1' name='微软雅黑' size='-2147483648' bold='true'/>"
      "<VerticalLayout bkcolor='#FFFFFFFF' inset='-2147483648,2147483647,0,0' childpadding='2147483647'>"
      "<Label pos='-2147483648,0,2147483647,10' padding='2147483647,-2147483648,2147483647,0' text='字A'/>"
      "<Label width='2147483647' height='-2147483648' bordersize='2147483647' borderround='2147483647,9' "
      "bkimage=\"file='a.png' corner='1073741824,0,1073741824,0' dest='-2147483648,0,2147483647,2147483647'\"/>"
      "<Label font='1' textpadding='2147483647,2147483647,-2147483648,0' text='粗体'/>"
      "</VerticalLayout></Window>");
  EXPECT_EQ(fb.width(), 60);
  EXPECT_EQ(fb.height(), 40);
}

TEST(RenderTest, ValignCenterLeavesTextCentredAndBottomMovesItDown) {
  // ink_top finds the first row holding any pixel that is not white, or -1 for a blank frame.
  auto ink_top = [](const std::string& valign) {
    CSkinManagerUI m;
    skinui::Bitmap fb = Render(m, "<Window size='100,60'><Font id='0' name='微软雅黑' size='14' default='true'/>"
                                  "<Label bkcolor='#FFFFFFFF' text='安装' textcolor='#FF000000' valign='" +
                                  valign + "'/></Window>");
    for (int y = 0; y < fb.height(); ++y)
      for (int x = 0; x < fb.width(); ++x)
        if (fb.at(x, y) != 0xFFFFFFFFu) return y;
    return -1;
  };
  // "center" and "vcenter" must place the text alike; "top" puts it more than 10 rows higher and
  // "bottom" more than 10 rows lower.
  const int centre = ink_top("center"), vcenter = ink_top("vcenter"), bottom = ink_top("bottom"),
            top = ink_top("top");
  EXPECT_EQ(centre, vcenter);
  EXPECT_GT(centre, top + 10);
  EXPECT_GT(bottom, centre + 10);
}

TEST(ButtonTest, HotAndPushedStatesPaintTheirColours) {
  CSkinManagerUI m;
  Recorder rec;
  m.AddNotifier(&rec);
  skinui::Bitmap fb = Render(m, "<Window size='100,40'><HorizontalLayout bkcolor='#FFFFFFFF'>"
                                "<Button name='b' width='60' bkcolor='#FF0000FF' hotbkcolor='#FF00FF00'"
                                " pushedbkcolor='#FFFF0000'/></HorizontalLayout></Window>");
  auto* b = static_cast<CButtonUI*>(m.FindControl(L"b")->GetInterface(L"Button"));
  intptr_t r = 0;
  // state sends one mouse message at (x,20), repaints and samples the middle of the button at
  // (30,20).
  auto state = [&](uint32_t msg, int x) {
    m.MessageHandler(msg, 0, skinui::MakeLParam(x, 20), r);
    m.Paint(fb);
    return fb.at(30, 20);
  };
  EXPECT_EQ(fb.at(30, 20), 0xFF0000FFu) << "normal";
  EXPECT_EQ(state(skinui::kWmMouseMove, 30), 0xFF00FF00u) << "hot";
  EXPECT_TRUE(b->IsHot());
  EXPECT_EQ(state(skinui::kWmLButtonDown, 30), 0xFFFF0000u) << "pushed";
  // Moving off while the button is held leaves it neither hot nor pushed; coming back shows it
  // pushed again, since the press is still held.
  EXPECT_EQ(state(skinui::kWmMouseMove, 80), 0xFF0000FFu) << "dragged off: neither";
  EXPECT_FALSE(b->IsPushed());
  EXPECT_EQ(state(skinui::kWmMouseMove, 30), 0xFFFF0000u) << "back on: pushed again";
  EXPECT_EQ(state(skinui::kWmLButtonUp, 30), 0xFF00FF00u) << "released: hot";
  // Only the release over the button clicks, once.
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"click:b:0:0"}));
  b->SetEnabled(false);
  m.Paint(fb);
  EXPECT_EQ(fb.at(30, 20), 0xFF0000FFu) << "disabled shows the normal colour";
}

// Tab and Shift+Tab go round the buttons a person can reach on the shown
// page; a focused button whose page went away takes no key.
TEST(FocusTest, KeysReachOnlyShownEnabledControls) {
  CSkinManagerUI m;
  Recorder rec;
  m.AddNotifier(&rec);
  BuildInto(m, "<Window size='200,40'><TabLayout name='tabs'>"
               "<HorizontalLayout><Button name='a' width='40'/><Button name='off' width='40' enabled='false'/>"
               "<Button name='b' width='40'/></HorizontalLayout>"
               "<HorizontalLayout><Button name='c' width='40'/></HorizontalLayout>"
               "</TabLayout></Window>");
  intptr_t r = 0;
  auto key = [&](uint32_t vk, bool shift = false) {
    m.MessageHandler(skinui::kWmKeyDown, vk, 0, r, skinui::KeyModifiers{shift, false, false});
  };
  auto focus = [&] { return m.GetFocus() ? Utils::WideToUtf8(m.GetFocus()->GetName()) : std::string("none"); };
  std::vector<std::string> order;
  // The first Tab goes to a, the next skips the disabled "off" for b, the third wraps to a;
  // Shift+Tab then goes back to b. c is on the hidden page and never takes part.
  for (int i = 0; i < 3; ++i) {
    key(skinui::kVkTab);
    order.push_back(focus());
  }
  key(skinui::kVkTab, true);
  order.push_back(focus());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a", "b"}));
  // Return on the focused button clicks it.
  key(skinui::kVkReturn);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"click:b:0:0"}));
  // The page goes: the focused button stays behind it and takes nothing.
  static_cast<CTabLayoutUI*>(m.FindControl(L"tabs")->GetInterface(L"TabLayout"))->SelectItem(1, false);
  key(skinui::kVkReturn);
  key(skinui::kVkSpace);
  EXPECT_EQ(rec.seen.size(), 1u);
  // After the page switch the manager reports no focus, Return and Space raise nothing, and the
  // next Tab finds c on the shown page.
  EXPECT_EQ(focus(), "none");
  key(skinui::kVkTab);
  EXPECT_EQ(focus(), "c");
}

// A clipboard for the edit's paste.
struct ClipboardHost : IManagerHost {
  bool SetSystemTimer(uint32_t, uint32_t) override { return true; }
  void KillSystemTimer(uint32_t) override {}
  void PostNotifyWakeup() override {}
  void RequestRepaint() override {}
  // Returns whatever the test put in clip before the paste.
  std::wstring ClipboardText() override { return clip; }
  std::wstring clip;
};

TEST(EditTest, KeysEditTheTextAroundTheCaret) {
  ClipboardHost host;  // outlives the manager, which kills its timers when destroyed
  CSkinManagerUI m;
  m.SetHost(&host);
  BuildInto(m, "<Window size='200,30'><HorizontalLayout><Edit name='e' maxchar='12'/>"
               "</HorizontalLayout></Window>");
  auto* e = static_cast<CEditUI*>(m.FindControl(L"e")->GetInterface(L"Edit"));
  ASSERT_NE(e, nullptr);
  e->SetFocus();
  intptr_t r = 0;
  auto key = [&](uint32_t vk, bool shift = false, bool control = false) {
    m.MessageHandler(skinui::kWmKeyDown, vk, 0, r, skinui::KeyModifiers{shift, control, false});
  };
  auto type = [&](const std::wstring& text) {
    for (wchar_t c : text) m.MessageHandler(skinui::kWmChar, static_cast<uintptr_t>(c), 0, r);
  };
  // Trace: Back removes the last character, giving "D:\安"; Home then Delete removes the D, giving
  // ":\安".
  type(L"D:\\安装");
  EXPECT_EQ(e->GetText(), L"D:\\安装");
  key(skinui::kVkBack);
  key(skinui::kVkHome);
  key(skinui::kVkDelete);
  EXPECT_EQ(e->GetText(), L":\\安");
  key(skinui::kVkRight);
  key(skinui::kVkRight, true);  // select the backslash
  type(L"/");
  // Right moves past ':', Shift+Right selects the backslash and the typed '/' replaces it.
  EXPECT_EQ(e->GetText(), L":/安");
  key(skinui::kVkEnd);
  key(skinui::kVkLeft, true);
  key(skinui::kVkLeft, true);
  key(skinui::kVkBack);
  // End and two Shift+Left select "/安", which Back deletes.
  EXPECT_EQ(e->GetText(), L":");
  host.clip = L"C:\\Program\nFiles\\x";  // one line: control characters go
  // The newline is dropped, "C:\ProgramFiles\x" goes in after ':', and the text is cut to 12
  // characters: ':' plus "C:\ProgramF".
  key('V', false, true);
  EXPECT_EQ(e->GetText(), L":C:\\ProgramF") << "cut at maxchar";
  // Ctrl+A selects everything, so the next typed character replaces the whole text.
  key('A', false, true);
  type(L"z");
  EXPECT_EQ(e->GetText(), L"z") << "typing replaces the selection";
  // 0x08 arrives as a character, not as the Back key, so it is neither typed nor deletes anything.
  type(std::wstring(1, wchar_t(0x08)));
  EXPECT_EQ(e->GetText(), L"z") << "control characters are not typed";
}

}  // namespace
