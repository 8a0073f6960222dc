#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/input_synth.h"
#include "platform/input/x11_display.h"

namespace ombrel::platform {
namespace {

// One key event as an ordinary client sees it: the keysym and, for a press, the text that
// Xutf8LookupString gives.
struct SeenKey {
  int type = 0;
  KeySym sym = NoSymbol;
  std::string text;
  bool operator==(const SeenKey&) const = default;
};

void PrintTo(const SeenKey& k, std::ostream* os) {
  *os << (k.type == KeyPress ? "press " : "release ") << "0x" << std::hex << k.sym << std::dec
      << " \"" << k.text << "\"";
}

SeenKey Press(KeySym sym, std::string text = "") { return {KeyPress, sym, std::move(text)}; }
SeenKey Release(KeySym sym) { return {KeyRelease, sym, ""}; }

// A window of its own that has the keyboard focus and translates its key events the way
// applications do: keyboard mapping changes are taken in as they arrive, and each event is
// looked up through the input context when the client gets to it, not when it was sent.
class KeyWindow {
 public:
  KeyWindow() {
    // Xutf8LookupString needs a locale Xlib supports; the local input method needs no server.
    saved_locale_ = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XEvent e;
    do XNextEvent(d_, &e);
    while (e.type != MapNotify);
    im_ = XOpenIM(d_, nullptr, nullptr, nullptr);
    if (im_) {
      ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                      w_, XNFocusWindow, w_, nullptr);
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~KeyWindow() {
    if (ic_) XDestroyIC(ic_);
    if (im_) XCloseIM(im_);
    if (d_) XCloseDisplay(d_);
    std::setlocale(LC_CTYPE, saved_locale_.c_str());
  }
  bool ok() const { return d_ != nullptr && ic_ != nullptr; }

  // The next n key events, or fewer when 5 s pass first.
  std::vector<SeenKey> Take(size_t n) {
    std::vector<SeenKey> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      while (XPending(d_) && out.size() < n) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (XFilterEvent(&e, None)) continue;
        if (e.type == KeyPress) {
          char buf[64];
          KeySym sym = NoSymbol;
          Status status = 0;
          const int len = Xutf8LookupString(ic_, &e.xkey, buf, sizeof buf, &sym, &status);
          out.push_back({KeyPress, sym, std::string(buf, len > 0 ? len : 0)});
        } else if (e.type == KeyRelease) {
          KeySym sym = NoSymbol;
          XLookupString(&e.xkey, nullptr, 0, &sym, nullptr);
          out.push_back({KeyRelease, sym, ""});
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

 private:
  std::string saved_locale_;
  Display* d_ = nullptr;
  Window w_ = 0;
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
};

// One test: two windows of this program would take the focus from each other.
TEST(X11InputSynthTest, KeyEventsArriveAtAWindow) {
  if (!testing::X11TestDisplayEnabled()) GTEST_SKIP() << "needs the test X display";
  KeyWindow window;
  ASSERT_TRUE(window.ok());
  auto synth = NewX11InputSynth();
  ASSERT_TRUE(synth) << synth.error().Message();
  ASSERT_FALSE((*synth)->KeyDown("lctrl"));
  ASSERT_FALSE((*synth)->KeyTap("f"));
  ASSERT_FALSE((*synth)->KeyUp("lctrl"));
  // With control held, "f" reads as the control character 0x06.
  EXPECT_EQ(window.Take(4), (std::vector<SeenKey>{Press(XK_Control_L), Press(XK_f, "\x06"),
                                                  Release(XK_f), Release(XK_Control_L)}));
  EXPECT_EQ((*synth)->KeyDown("nosuchkey").Message(), "unknown key name \"nosuchkey\"");

  // "Q" needs shift.
  ASSERT_FALSE((*synth)->TypeText("Q"));
  EXPECT_EQ(window.Take(4), (std::vector<SeenKey>{Press(XK_Shift_L), Press(XK_Q, "Q"),
                                                  Release(XK_Q), Release(XK_Shift_L)}));
  // These characters have no key on the test server's map: each goes through a spare keycode,
  // which must still carry it when the client looks the event up.
  const struct {
    std::string text;
    size_t chars;
  } cases[] = {{"\u00e9", 1}, {"\u20ac", 1}, {"\u00e9\u00fc\u20ac", 3}, {"\u00fc\u00e9", 2}};
  for (const auto& [text, chars] : cases) {
    SCOPED_TRACE(text);
    ASSERT_FALSE((*synth)->TypeText(text));
    std::vector<SeenKey> seen = window.Take(2 * chars);
    ASSERT_EQ(seen.size(), 2 * chars);
    std::string typed;
    for (size_t i = 0; i < seen.size(); i += 2) {
      EXPECT_EQ(seen[i].type, KeyPress);
      EXPECT_EQ(seen[i + 1].type, KeyRelease);
      EXPECT_NE(seen[i].sym, static_cast<KeySym>(NoSymbol));
      EXPECT_EQ(seen[i + 1].sym, seen[i].sym);
      typed += seen[i].text;
    }
    EXPECT_EQ(typed, text);
  }

  // More distinct keyless characters than there are spare keycodes, read by a client as the
  // events come (on a thread of its own): every character arrives as itself.
  const std::string cyrillic20 = "абвгдежзий"
                                 "клмнопрсту";
  const std::string cyrillic40 =
      cyrillic20 + "фхцчшщъыьэюя"
                   "АБВГДЕЖЗ";
  // Key strokes (a press and a release each) per text.
  for (const auto& [text, chars] : {std::pair{cyrillic20, size_t{20}}, {cyrillic40, size_t{40}},
                                    {std::string("Привет, "
                                                 "как дела? "
                                                 "Всё хорошо"),
                                     size_t{29}}}) {  // "?" is typed with shift
    SCOPED_TRACE(text);
    std::vector<SeenKey> seen;
    std::thread reader([&, n = chars] { seen = window.Take(2 * n); });
    ASSERT_FALSE((*synth)->TypeText(text));
    reader.join();
    std::string typed;
    for (const SeenKey& k : seen) typed += k.text;
    EXPECT_EQ(typed, text);
  }
}

}  // namespace
}  // namespace ombrel::platform
