#pragma once
// A stand-in desktop application for GIO's openers: one desktop entry, the
// default for mail links, web addresses and HTML files, whose program adds
// each address or file it is started with as a line of `opened()`. GIO
// finds it through the XDG variables of `env()`, which leave every other
// application of the machine out; GLib reads them once, at its first use.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tarvik::test_support {

class DesktopHandler {
 public:
  explicit DesktopHandler(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_ / "data" / "applications");
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "none");
    const std::filesystem::path program = root_ / "handler.sh";
    (void)platform::write_file(program, "#!/bin/sh\necho \"$@\" >> '" + opened_file().string() + "'\n", 0755);
    (void)platform::write_file(root_ / "data" / "applications" / "tarvik-test-handler.desktop",
                               "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + program.string() +
                                   " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/https;text/html;\n");
    (void)platform::write_file(root_ / "config" / "mimeapps.list",
                               "[Default Applications]\n"
                               "x-scheme-handler/mailto=tarvik-test-handler.desktop\n"
                               "x-scheme-handler/https=tarvik-test-handler.desktop\n"
                               "text/html=tarvik-test-handler.desktop\n");
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_DATA_DIRS", (root_ / "none").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CONFIG_DIRS", (root_ / "none").string()}};
  }

  // What the program was started with so far, one start a line.
  std::string opened() const {
    auto text = platform::read_file(opened_file());
    return text ? *text : std::string();
  }

 private:
  std::filesystem::path opened_file() const { return root_ / "opened.txt"; }

  std::filesystem::path root_;
};

}  // namespace tarvik::test_support
