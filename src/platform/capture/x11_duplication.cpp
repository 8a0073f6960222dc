// The duplication role on X11: one shared-memory image per monitor (MIT-SHM), filled on
// acquire, and the damage extension to tell whether the desktop changed since the last frame.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <map>
#include <mutex>

#include "platform/capture/x11_raster.h"

namespace ombrel::platform::capture {
namespace {

std::vector<CaptureBounds> RandrMonitors(Display* d) {
  std::vector<CaptureBounds> out;
  int ev = 0, er = 0;
  if (XRRQueryExtension(d, &ev, &er)) {
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    if (info) {
      for (int i = 0; i < n; ++i) {
        const XRRMonitorInfo& m = info[i];
        out.push_back({m.x, m.y, int64_t{m.x} + m.width, int64_t{m.y} + m.height});
      }
      XRRFreeMonitors(info);
    }
  }
  return out;
}

class X11Device;

class X11Duplicator final : public OutputDuplicator {
 public:
  X11Duplicator(X11Device* device, Display* d, CaptureBounds bounds, XImage* image,
                XShmSegmentInfo shm, Damage damage)
      : device_(device), d_(d), bounds_(bounds), image_(image), shm_(shm), damage_(damage) {
    // The image names its segment through this pointer: it must be our copy, not the caller's.
    image_->obdata = reinterpret_cast<char*>(&shm_);
  }
  ~X11Duplicator() override;

  base::Result<CaptureBounds> Bounds() override { return bounds_; }
  void SetPointerDrawing(bool, bool) override {}  // the shared image never holds the pointer
  base::Error AcquireNextFrame(int timeout_ms, bool current, Raster& into) override;
  static base::Error connectionLost() {
    return DuplicationFailure("AcquireNextFrame (the X connection was lost)", DuplicationCode::kDeviceRemoved);
  }

  bool dirty = true;  // a new duplicator's first frame is always new

 private:
  X11Device* device_;
  Display* d_;
  CaptureBounds bounds_;
  XImage* image_;
  XShmSegmentInfo shm_;
  Damage damage_;
};

class X11Device final : public DuplicationDevice {
 public:
  explicit X11Device(DisplayPtr d) : d_(std::move(d)) {
    int er = 0;
    has_damage_ = XDamageQueryExtension(d_.get(), &damage_event_, &er);
    monitors_ = RandrMonitors(d_.get());
    if (monitors_.empty()) {
      Screen* s = DefaultScreenOfDisplay(d_.get());
      monitors_.push_back({0, 0, WidthOfScreen(s), HeightOfScreen(s)});
    }
  }

  base::Result<std::unique_ptr<OutputDuplicator>> DuplicateOutput(unsigned index) override {
    if (Lost()) return base::Fail(DuplicationFailure("DuplicateOutput (the X connection was lost)", DuplicationCode::kDeviceRemoved));
    if (index >= monitors_.size()) return base::Fail(DuplicationFailure("EnumOutputs", DuplicationCode::kNotFound));
    Display* d = d_.get();
    if (!XShmQueryExtension(d)) {
      return base::Fail(DuplicationFailure("DuplicateOutput (MIT-SHM)", DuplicationCode::kUnsupported));
    }
    if (!has_damage_) {
      return base::Fail(DuplicationFailure("DuplicateOutput (DAMAGE)", DuplicationCode::kUnsupported));
    }
    const CaptureBounds b = monitors_[index];
    int screen = DefaultScreen(d);
    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                  nullptr, &shm, static_cast<unsigned>(b.Width()),
                                  static_cast<unsigned>(b.Height()));
    if (!img) return base::Fail(DuplicationFailure("DuplicateOutput", DuplicationCode::kInvalidCall));
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height,
                       IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(img);
      return base::Fail(DuplicationFailure("DuplicateOutput (shmget)", DuplicationCode::kInvalidCall));
    }
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    const bool attached = img->data != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached) {
      if (img->data != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      // A server that cannot share memory with us is not on this machine.
      return base::Fail(DuplicationFailure("DuplicateOutput (XShmAttach)", DuplicationCode::kAccessDenied));
    }
    Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
    auto dup = std::make_unique<X11Duplicator>(this, d, b, img, shm, damage);
    dups_[damage] = dup.get();
    return std::unique_ptr<OutputDuplicator>(std::move(dup));
  }

  void Forget(Damage damage) { dups_.erase(damage); }
  // A broken connection is a lost device: the provider makes a new one, on a new connection.
  bool Lost() const { return XConnectionLost(d_.get()); }

  // Reads the events waiting on the connection, marking duplicators whose area changed.
  void Drain() {
    Display* d = d_.get();
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == damage_event_ + XDamageNotify) {
        auto* de = reinterpret_cast<XDamageNotifyEvent*>(&ev);
        if (auto it = dups_.find(de->damage); it != dups_.end()) it->second->dirty = true;
      }
    }
  }

  // Waits up to the deadline for `dup` to be marked changed.
  bool WaitDirty(X11Duplicator* dup, std::chrono::steady_clock::time_point deadline) {
    Display* d = d_.get();
    XFlush(d);
    Drain();
    while (!dup->dirty && !Lost()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
      Drain();
    }
    return true;
  }

 private:
  DisplayPtr d_;
  int damage_event_ = 0;
  bool has_damage_ = false;
  std::vector<CaptureBounds> monitors_;
  std::map<Damage, X11Duplicator*> dups_;
};

X11Duplicator::~X11Duplicator() {
  device_->Forget(damage_);
  XDamageDestroy(d_, damage_);
  XShmDetach(d_, &shm_);
  XSync(d_, False);
  shmdt(shm_.shmaddr);
  image_->data = nullptr;
  XDestroyImage(image_);
}

base::Error X11Duplicator::AcquireNextFrame(int timeout_ms, bool current, Raster& into) {
  if (!current) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const bool changed = device_->WaitDirty(this, deadline);
    if (device_->Lost()) return connectionLost();
    if (!changed) return DuplicationFailure("AcquireNextFrame", DuplicationCode::kWaitTimeout);
  }
  dirty = false;
  XDamageSubtract(d_, damage_, None, None);
  const bool read = XShmGetImage(d_, DefaultRootWindow(d_), image_, static_cast<int>(bounds_.x0),
                                 static_cast<int>(bounds_.y0), AllPlanes);
  if (device_->Lost()) return connectionLost();
  if (!read) {
    // The output changed under us (a mode change): the duplication is stale.
    return DuplicationFailure("AcquireNextFrame", DuplicationCode::kAccessLost);
  }
  if (into.width != bounds_.Width() || into.height != bounds_.Height()) {
    into = Raster{bounds_.Width(), bounds_.Height(),
                  std::vector<uint8_t>(static_cast<size_t>(bounds_.Width() * bounds_.Height() * 4))};
  }
  CopyXImage(*image_, into, 0, 0);
  return {};
}

class X11Duplication final : public DuplicationBackend {
 public:
  base::Result<std::unique_ptr<DuplicationDevice>> CreateDevice() override {
    DisplayPtr d = OpenCaptureDisplay();
    if (!d) return base::Fail(DuplicationFailure("open the X display", DuplicationCode::kDeviceRemoved));
    return std::unique_ptr<DuplicationDevice>(new X11Device(std::move(d)));
  }
};

class X11Grab final : public GrabBackend {
 public:
  base::Error Open() {
    std::lock_guard lk(mu_);
    auto d = conn_.Get();
    return d ? base::Error() : d.error();
  }
  std::vector<CaptureBounds> Monitors() override {
    std::lock_guard lk(mu_);
    auto d = conn_.Get();
    return d ? RandrMonitors(*d) : std::vector<CaptureBounds>{};
  }
  std::pair<int64_t, int64_t> PrimarySize() override {
    std::lock_guard lk(mu_);
    auto conn = conn_.Get();
    if (!conn) return {0, 0};
    Display* d = *conn;
    int ev = 0, er = 0;
    if (XRRQueryExtension(d, &ev, &er)) {
      int n = 0;
      XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
      std::pair<int64_t, int64_t> out{0, 0};
      for (int i = 0; info && i < n; ++i) {
        if (info[i].primary || (i == 0 && out.first == 0)) out = {info[i].width, info[i].height};
      }
      if (info) XRRFreeMonitors(info);
      if (out.first > 0) return out;
    }
    if (conn_.Lost()) return {0, 0};
    Screen* s = DefaultScreenOfDisplay(d);
    return {WidthOfScreen(s), HeightOfScreen(s)};
  }
  base::Result<Raster> Grab(int64_t x, int64_t y, int64_t w, int64_t h) override {
    std::lock_guard lk(mu_);
    Display* d = TRY(conn_.Get());
    auto out = GrabRoot(d, DefaultRootWindow(d), x, y, w, h);
    // What a broken connection returned is not the screen: the next grab opens another.
    if (base::Error lost = conn_.LostError("grab the screen")) return base::Fail(lost);
    return out;
  }
  bool RemoteSession() override {
    std::lock_guard lk(mu_);
    auto d = conn_.Get();
    return d && !DisplayHost(DisplayString(*d)).empty();
  }

 private:
  std::mutex mu_;  // one connection, shared by the callers of a stateless provider
  XConnection conn_;
};

}  // namespace

base::Result<std::unique_ptr<DuplicationBackend>> OpenX11Duplication() {
  return std::unique_ptr<DuplicationBackend>(new X11Duplication());
}

base::Result<std::unique_ptr<GrabBackend>> OpenX11Grab() {
  auto grab = std::make_unique<X11Grab>();
  TRY(grab->Open());  // a display that is not there is an error now
  return std::unique_ptr<GrabBackend>(std::move(grab));
}

}  // namespace ombrel::platform::capture
