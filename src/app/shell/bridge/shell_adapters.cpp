#include "app/shell/bridge/shell_adapters.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/errors/log.h"

namespace ombrel::app {
namespace {

class LinkedEvents final : public EventEmitter {
 public:
  explicit LinkedEvents(const ShellLink& link) : link_(link) {}
  void Emit(std::string_view name, std::string_view payload_json) override {
    platform::ShellContext* shell = link_.Shell();
    if (!shell) return;
    auto payload = base::ParseJson(payload_json);
    if (payload.is_discarded()) {
      base::Logf("[App] event {} dropped: its payload is not JSON", name);
      return;
    }
    shell->EmitEvent(std::string(name), payload);
  }

 private:
  const ShellLink& link_;
};

class LinkedDialog final : public platform::MessageDialog {
 public:
  explicit LinkedDialog(const ShellLink& link) : link_(link) {}
  base::Result<std::string> Show(const base::Context&, const platform::MessageDialogOptions& options) override {
    platform::ShellContext* shell = link_.Shell();
    if (!shell) return options.cancel_button;
    return shell->ShowMessageDialog(options);
  }

 private:
  const ShellLink& link_;
};

class LinkedFileDialog final : public FileDialogs {
 public:
  explicit LinkedFileDialog(const ShellLink& link) : link_(link) {}
  base::Result<std::string> OpenFile(const OpenFileDialogOptions& options) override {
    platform::ShellContext* shell = link_.Shell();
    if (!shell) return std::string();  // as if cancelled: there is no window yet
    return shell->OpenFileDialog(shellOptions(options));
  }
  base::Result<std::string> SaveFile(const OpenFileDialogOptions& options) override {
    platform::ShellContext* shell = link_.Shell();
    if (!shell) return std::string();
    return shell->SaveFileDialog(shellOptions(options));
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

  const ShellLink& link_;
};

}  // namespace

std::shared_ptr<FileDialogs> ShellLink::FileDialog() { return std::make_shared<LinkedFileDialog>(*this); }

std::shared_ptr<EventEmitter> ShellLink::Events() { return std::make_shared<LinkedEvents>(*this); }
std::shared_ptr<platform::MessageDialog> ShellLink::Dialog() { return std::make_shared<LinkedDialog>(*this); }

}  // namespace ombrel::app
