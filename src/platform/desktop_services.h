#pragma once
// The desktop around the program: opening addresses and files with the
// user's default applications, and the native file dialogs. Both sit behind
// small interfaces so that tests and other shells can put their own in.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/descriptors.h"

namespace tarvik::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands a web or mail address to its default application and returns once
  // that is started, without waiting for it.
  virtual Status open_url(std::string_view url) = 0;
  // The same for a local file or folder.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows an existing file or folder selected in its folder in the file
  // manager, and returns once the file manager has been asked.
  virtual Status reveal(const std::filesystem::path& path) = 0;
};

// The default applications GIO knows for URI schemes and content types.
// Callable from any thread.
class GioOpener final : public Opener {
 public:
  // Opens only addresses of `url_schemes` (lower-case): an address that came
  // from outside must not reach the handler of file:// or of some
  // application's own scheme, which could run or change things.
  explicit GioOpener(std::vector<std::string> url_schemes = {"http", "https", "mailto"});

  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
  // The file manager's org.freedesktop.FileManager1 ShowItems on the session
  // bus, with the canonical path's file URI.
  Status reveal(const std::filesystem::path& path) override;

 private:
  std::vector<std::string> url_schemes_;
};

// A named choice of file name patterns: {"Audio", {"*.wav", "*.mp3"}}.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// What a save dialog shows: its title, the name it starts from, and the one
// filter it offers, if any.
struct SaveFileDialog {
  std::string title = "Save File";
  std::string suggested_name = {};
  std::optional<FileFilter> filter = std::nullopt;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Lets the user choose an existing file; none when they cancel. Without
  // filters every file can be chosen.
  virtual Result<std::optional<std::filesystem::path>> pick_file(const std::vector<FileFilter>& filters,
                                                                 std::string_view title) = 0;
  // Lets the user choose any number of existing files of any type, in the
  // dialog's order; empty when they cancel.
  virtual Result<std::vector<std::filesystem::path>> pick_files(std::string_view title) = 0;
  // Lets the user choose where to save, starting from the suggested name;
  // none when they cancel. Choosing an existing file asks before replacing
  // it. The name is not changed to match the filter.
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) = 0;
};

// The GTK 3 native file choosers (the desktop portal where there is one),
// shown modally. GTK may only be used from its main thread: make this object
// on that thread after gtk_init() and call it there only, from the main loop
// (a command handler that has been handed over to it, never a worker);
// calls from any other thread fail without touching GTK.
class GtkFileDialogs final : public FileDialogs {
 public:
  GtkFileDialogs();

  Result<std::optional<std::filesystem::path>> pick_file(const std::vector<FileFilter>& filters,
                                                         std::string_view title) override;
  Result<std::vector<std::filesystem::path>> pick_files(std::string_view title) override;
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) override;

 private:
  // The reserve of descriptors freed for the dialog (a portal's bus, GTK's
  // own files) once it may run here.
  Result<SpareDescriptors> check_usable() const;

  std::thread::id gtk_thread_;
};

// Dialogs callable from any thread: each call is handed to the thread that
// runs the default GLib main context (the GTK main loop) and waited for
// there, so a command task on a worker can open one while the loop goes on
// serving other calls. With no loop running, the call runs on the calling
// thread (and GtkFileDialogs refuses it there).
class MainLoopFileDialogs final : public FileDialogs {
 public:
  explicit MainLoopFileDialogs(std::shared_ptr<FileDialogs> dialogs) : dialogs_(std::move(dialogs)) {}

  Result<std::optional<std::filesystem::path>> pick_file(const std::vector<FileFilter>& filters,
                                                         std::string_view title) override;
  Result<std::vector<std::filesystem::path>> pick_files(std::string_view title) override;
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileDialog& dialog) override;

 private:
  std::shared_ptr<FileDialogs> dialogs_;
};

}  // namespace tarvik::platform
