#include "app/shell/bridge/shell_adapters.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/errors/log.h"

namespace ombrel::app {
namespace {

class LinkedEvents final : public EventEmitter {
 public:
  explicit LinkedEvents(ShellLink& link) : link_(link) {}
  void Emit(std::string_view name, std::string_view payload_json) override {
    if (!link_.Attached()) return;
    auto payload = base::ParseJson(payload_json);
    if (payload.is_discarded()) {
      base::Logf("[App] event {} dropped: its payload is not JSON", name);
      return;
    }
    link_.Use([&](platform::ShellContext& shell) { shell.EmitEvent(std::string(name), payload); });
  }

 private:
  ShellLink& link_;
};

class LinkedDialog final : public platform::MessageDialog {
 public:
  explicit LinkedDialog(ShellLink& link) : link_(link) {}
  base::Result<std::string> Show(const base::Context&, const platform::MessageDialogOptions& options) override {
    base::Result<std::string> chosen = options.cancel_button;
    link_.Use([&](platform::ShellContext& shell) { chosen = shell.ShowMessageDialog(options); });
    return chosen;
  }

 private:
  ShellLink& link_;
};

class LinkedFileDialog final : public FileDialogs {
 public:
  explicit LinkedFileDialog(ShellLink& link) : link_(link) {}
  base::Result<std::string> OpenFile(const OpenFileDialogOptions& options) override {
    base::Result<std::string> chosen = std::string();  // as if cancelled: there is no window
    link_.Use([&](platform::ShellContext& shell) { chosen = shell.OpenFileDialog(shellOptions(options)); });
    return chosen;
  }
  base::Result<std::string> SaveFile(const OpenFileDialogOptions& options) override {
    base::Result<std::string> chosen = std::string();
    link_.Use([&](platform::ShellContext& shell) { chosen = shell.SaveFileDialog(shellOptions(options)); });
    return chosen;
  }

 private:
  static platform::FileDialogOptions shellOptions(const OpenFileDialogOptions& options) {
    platform::FileDialogOptions o;
    o.title = options.Title;
    o.default_directory = options.DefaultDirectory;
    o.default_filename = options.DefaultFilename;
    o.folder = options.Folder;
    for (const FileFilter& f : options.Filters) o.filters.push_back({f.DisplayName, f.Pattern});
    return o;
  }

  ShellLink& link_;
};

}  // namespace

std::shared_ptr<FileDialogs> ShellLink::FileDialog() { return std::make_shared<LinkedFileDialog>(*this); }

std::shared_ptr<EventEmitter> ShellLink::Events() { return std::make_shared<LinkedEvents>(*this); }
std::shared_ptr<platform::MessageDialog> ShellLink::Dialog() { return std::make_shared<LinkedDialog>(*this); }

}  // namespace ombrel::app
