// `cmake --install` of this build tree into a temporary DESTDIR with the
// prefix /usr: the files a desktop installation needs, accepted by Debian's
// validators, and the installed programs run from there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "desktop/core/context/application_config.h"
#include "desktop/core/app/bootstrap_status.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "png_size.h"
#include "support/command_support.h"
#include "support/whisper_model_file.h"

namespace tarvik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The keys of a desktop file's "[Desktop Entry]" group.
std::map<std::string, std::string> desktop_entry(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  // Each line that starts with '[' turns collecting on or off, so keys of a later group cannot
  // overwrite those of the main one. A line is split at its first '=': "Exec=a b=c" gives the key
  // "Exec" and the value "a b=c". Spaces are kept, and a repeated key keeps its last value.
  bool in_entry = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('[')) in_entry = line == "[Desktop Entry]";
    else if (auto equals = line.find('='); in_entry && equals != std::string::npos)
      keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

// The tests share one installation, made once before the first of them and only looked up through
// usr(). What a test writes goes into a temporary directory of its own, so the tests do not depend
// on their order.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = platform::TempDir::create("installed-tree-");
    ASSERT_TRUE(made) << made.error().message;
    // Stored before the install runs, so that TearDownTestSuite still deletes the directory object
    // when a later assertion leaves this function early.
    destdir_ = new platform::TempDir(std::move(*made));
    // CMake puts DESTDIR in front of the prefix: a file meant for /usr/bin lands in
    // <destdir>/usr/bin, and the system's own /usr stays untouched.
    auto installed = platform::Command(TARVIK_CMAKE)
                         .args({"--install", TARVIK_BUILD_DIR, "--prefix", "/usr"})
                         .env("DESTDIR", destdir_->path().string())
                         .run({.limits = {.timeout = 120s}});
    // Two separate failures: the command could not be run to its end, or it ran and CMake reported
    // an error, in which case both output streams are shown.
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_TRUE(installed->status.success()) << installed->out.bytes << installed->err.bytes;
  }
  static void TearDownTestSuite() {
    delete destdir_;
    destdir_ = nullptr;
  }

  // Dereferences destdir_, so it may be called only between a successful SetUpTestSuite and
  // TearDownTestSuite.
  static fs::path usr() { return destdir_->path() / "usr"; }
  static std::string installed_invoke() { return (usr() / "bin" / "tarvik-invoke").string(); }

  // Checks only that the program could be run; the exit status is left to the caller, since one
  // test expects a 2. A function that returns a value cannot use ASSERT_, so a failure is recorded
  // with EXPECT_ and the caller goes on with an empty Output.
  static platform::Output run_checked(platform::Command command) {
    auto output = command.run({.limits = {.timeout = 60s}});
    EXPECT_TRUE(output) << output.error().message;
    return output ? std::move(*output) : platform::Output{};
  }

  static inline platform::TempDir* destdir_ = nullptr;
};

TEST_F(InstalledTree, DesktopFileMetainfoAndIconsAreValidAndFound) {
  // One identifier names the desktop file, the metainfo file and the icons, and is also the
  // expected window class, so a change to it has to reach all of these installed files together.
  const std::string id(product_identifier);
  const fs::path desktop_file = usr() / "share/applications" / (id + ".desktop");
  const fs::path metainfo = usr() / "share/metainfo" / (id + ".metainfo.xml");

  const auto desktop_check = run_checked(platform::Command(TARVIK_DESKTOP_FILE_VALIDATE).arg(desktop_file.string()));
  EXPECT_TRUE(desktop_check.status.success()) << desktop_check.out.bytes << desktop_check.err.bytes;
  EXPECT_EQ(desktop_check.out.bytes + desktop_check.err.bytes, "") << "hints and warnings too";
  // With --no-net the validator does not try to reach the URLs in the metainfo, so the result does
  // not depend on a network. Only its exit status counts here, while the desktop file check above
  // also demands silence.
  const auto metainfo_check =
      run_checked(platform::Command(TARVIK_APPSTREAMCLI).args({"validate", "--no-net", metainfo.string()}));
  EXPECT_TRUE(metainfo_check.status.success()) << metainfo_check.out.bytes << metainfo_check.err.bytes;

  auto text = platform::read_file(desktop_file);
  ASSERT_TRUE(text) << text.error().message;
  // Not const, because operator[] is used below: a missing key reads as an empty string and fails
  // its comparison instead of throwing.
  auto entry = desktop_entry(*text);
  // The window's WM_CLASS is the application id; the program is on PATH once installed.
  EXPECT_EQ(entry["StartupWMClass"], id);
  EXPECT_EQ(entry["Exec"], "tarvik-desktop");
  // Exec can serve as a file name because the line before expects the bare program name, with no
  // arguments or field codes.
  EXPECT_TRUE(fs::exists(usr() / "bin" / entry["Exec"]));
  ASSERT_EQ(entry["Icon"], id);
  const fs::path theme = usr() / "share/icons/hicolor";
  // The icon theme keeps each size in a directory of its own: 128 gives 128x128/apps/<id>.png,
  // whose width and height must both be 128. A file without a readable size compares unequal to
  // the pair.
  for (const uint32_t side : {32u, 128u, 256u}) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    SCOPED_TRACE(size);
    EXPECT_EQ(test_support::png_size(theme / size / "apps" / (id + ".png")), std::pair(side, side));
  }
  EXPECT_TRUE(fs::is_regular_file(theme / "scalable/apps" / (id + ".svg")));
}

TEST_F(InstalledTree, TheInstalledProgramsTellTheirVersionWithoutAWindow) {
  for (const std::string program : {"tarvik-desktop", "tarvik-invoke"}) {
    SCOPED_TRACE(program);
    platform::Command command((usr() / "bin" / program).string());
    // No display and no user data: the answer comes before either is needed.
    command.env_clear().env("PATH", "/usr/bin:/bin").arg("--version");
    const auto output = run_checked(std::move(command));
    EXPECT_EQ(output.status.code, 0) << output.err.bytes;
    // The whole output is compared, so an extra line on standard output fails the test as well.
    EXPECT_EQ(output.out.bytes, program + " " + std::string(project_version) + "\n");
  }
}

TEST_F(InstalledTree, TheSpeechToTextProgramIsBesideTheProgramsUnderTheSidecarName) {
  const fs::path sidecar = usr() / "bin" / TARVIK_SIDECAR_NAME;
  ASSERT_TRUE(fs::is_regular_file(sidecar));
  // Its own usage error: the program that runs is ours.
  const auto output = run_checked(platform::Command(sidecar.string()).arg("--no-such-option"));
  EXPECT_EQ(output.status.code, 2) << output.err.bytes;
  EXPECT_THAT(output.err.bytes, ::testing::StartsWith("tarvik-stt: "));
  EXPECT_THAT(output.err.bytes, ::testing::HasSubstr("Try '" TARVIK_SIDECAR_NAME " --help' for more."));
  // whisper.cpp's libraries and CPU variants come from the installed tree.
  const auto version = run_checked(platform::Command(sidecar.string()).arg("--version"));
  EXPECT_EQ(version.status.code, 0) << version.err.bytes;
  EXPECT_THAT(version.out.bytes, ::testing::HasSubstr("(whisper.cpp "));
  auto dir = platform::TempDir::create("installed-stt-");
  ASSERT_TRUE(dir) << dir.error().message;
  // The last argument is the word this model will produce; the transcript at the end is expected
  // to be exactly that word and a newline.
  const fs::path model = test_support::write_whisper_model(dir->path() / "ggml-test.bin", {}, "installed");
  // One second of silence, 16-bit mono 16 kHz: the model hears its word in anything.
  std::string wav = std::string("RIFF\x24\x7d\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data"
                                "\0\x7d\0\0", 44) + std::string(32000, '\0');
  // The header is given its length of 44 because it contains zero bytes. Its numbers are
  // little-endian: 0x3e80 is 16000 samples a second, 0x7d00 is 32000 bytes of data (16000 samples
  // of 2 bytes), and 0x7d24 is 32036, the data plus the 36 header bytes that follow the RIFF size
  // field.
  ASSERT_TRUE(platform::write_file(dir->path() / "silence.wav", wav));
  const auto heard = run_checked(platform::Command(sidecar.string())
                                     .args({"-m", model.string(), "-f", (dir->path() / "silence.wav").string()}));
  EXPECT_EQ(heard.status.code, 0) << heard.err.bytes;
  EXPECT_EQ(heard.out.bytes, "installed\n");
}

// The section names `readelf` lists for an ELF file.
std::vector<std::string> elf_sections(const fs::path& file) {
  // --wide keeps each section on a single line, which the line-by-line reading below relies on.
  auto listed = platform::Command(TARVIK_READELF).args({"--wide", "--section-headers", file.string()})
                    .run({.limits = {.timeout = 60s}});
  EXPECT_TRUE(listed && listed->status.success()) << file << (listed ? listed->err.bytes : listed.error().message);
  std::vector<std::string> names;
  // Without a result there is no output to read. The empty list makes a caller's check for a
  // section that must be present fail too.
  if (!listed) return names;
  std::istringstream lines(listed->out.bytes);
  // "  [Nr] Name Type Address ...": the name follows the bracketed number.
  for (std::string line; std::getline(lines, line);) {
    const auto close = line.find(']');
    if (close == std::string::npos) continue;
    // For "  [ 1] .interp PROGBITS ..." the rest after the bracket is " .interp PROGBITS ...", and
    // its first word is the name. The column heading line passes too and adds "Name", which does
    // not disturb the checks for particular section names.
    std::istringstream words(line.substr(close + 1));
    if (std::string name; words >> name) names.push_back(name);
  }
  return names;
}

bool has_debug_section(const std::vector<std::string>& sections) {
  return std::ranges::any_of(sections, [](const std::string& name) { return name.starts_with(".debug_"); });
}

// Installed stripped; the build tree keeps the debug information.
TEST_F(InstalledTree, TheInstalledProgramsCarryNoDebugInformation) {
  // The name after installation is paired with the path in the build tree, as the two differ for
  // the speech program: it is built as tarvik-stt and installed under the sidecar name.
  const std::pair<std::string, fs::path> programs[] = {
      {"tarvik-desktop", fs::path(TARVIK_BUILD_DIR) / "src/desktop/tarvik-desktop"},
      {"tarvik-invoke", fs::path(TARVIK_BUILD_DIR) / "src/desktop/app/invoke/tarvik-invoke"},
      {TARVIK_SIDECAR_NAME, fs::path(TARVIK_BUILD_DIR) / "src/desktop/tarvik-stt"},
  };
  for (const auto& [installed_name, built] : programs) {
    SCOPED_TRACE(installed_name);
    const auto installed = elf_sections(usr() / "bin" / installed_name);
    // Shows that the section list was really read; an empty list would satisfy both of the
    // negative checks that follow.
    EXPECT_THAT(installed, ::testing::Contains(".text"));
    EXPECT_FALSE(has_debug_section(installed)) << ::testing::PrintToString(installed);
    EXPECT_THAT(installed, ::testing::Not(::testing::Contains(".symtab")));
    // The counterpart in the build tree must have debug sections. This also proves that the check
    // can find them, so their absence above comes from the install step.
    EXPECT_TRUE(has_debug_section(elf_sections(built)));
  }
}

// A fresh home finds the speech model in the installed layout, beside none of
// its own: dictation reports it present, read from share/tarvik.
TEST_F(InstalledTree, TheInstalledInvokeFindsTheSpeechModelOfTheInstalledTree) {
  auto home = platform::TempDir::create("installed-home-");
  ASSERT_TRUE(home) << home.error().message;
  test_support::InvokeEnv env = test_support::home_at(home->path() / "data");
  // HOME points into the temporary directory, so models in the home of whoever runs the tests
  // cannot change the answer.
  env.insert(env.end(), {{"PATH", "/usr/bin:/bin"}, {"HOME", home->path().string()}});
  const auto output = test_support::run_invoke(installed_invoke(), {"--no-wait", "chat_voice_input_status"},
                                               home->path(), env, {}, 60s);
  ASSERT_EQ(output.status.code, 0) << output.err.bytes;
  auto status = json::parse(output.out.bytes);
  ASSERT_TRUE(status) << output.out.bytes;
  EXPECT_TRUE(status->find("modelPresent")->as_bool()) << output.out.bytes;
  const fs::path model_dir = usr() / "share/tarvik/whisper-runtime/models";
  // Both paths are made canonical because the program may spell the same file differently, for
  // example through a symbolic link or "..".
  EXPECT_EQ(fs::weakly_canonical(status->find("modelPath")->as_string()),
            fs::weakly_canonical(model_dir / "stock-speech-model.txt"))
      << output.out.bytes;
  EXPECT_TRUE(status->find("cliAvailable")->as_bool()) << output.out.bytes;

  // A Whisper model in the user's folder wins over the stock pointer.
  const fs::path users_model = test_support::write_whisper_model(
      home->path() / ".local/share/whisper-models/ggml-base.en-q5_1.bin");
  // Same home and environment as the first run; only the new model file differs. It has to be
  // written after the first run, which expects to find no model but the installed one.
  const auto with_model = test_support::run_invoke(installed_invoke(), {"--no-wait", "chat_voice_input_status"},
                                                   home->path(), env, {}, 60s);
  ASSERT_EQ(with_model.status.code, 0) << with_model.err.bytes;
  status = json::parse(with_model.out.bytes);
  ASSERT_TRUE(status) << with_model.out.bytes;
  EXPECT_EQ(status->find("modelPath")->as_string(), users_model.string());
  EXPECT_EQ(status->find("modelBytes")->as_unsigned(), fs::file_size(users_model)) << with_model.out.bytes;
}

TEST_F(InstalledTree, TheInstalledInvokeAnswersFromTheInstalledTree) {
  auto home = platform::TempDir::create("installed-home-");
  ASSERT_TRUE(home) << home.error().message;
  const fs::path record = home->path() / "record";
  fs::create_directories(record);
  test_support::InvokeEnv env = test_support::home_at(home->path() / "data");
  env.emplace_back("PATH", std::string(TARVIK_FAKE_CONTROL_PLANE_DIR) + ":/usr/bin:/bin");
  // The build's distribution decides which half runs. An employee build is only asked for its
  // distribution, printed as a JSON string with its quotes, and the test ends there without a
  // control plane or database.
  if (std::string_view(TARVIK_INSTALLED_DISTRIBUTION) == "employee") {
    const auto output =
        test_support::run_invoke(installed_invoke(), {"get_desktop_distribution"}, home->path(), env, {}, 60s);
    EXPECT_EQ(output.status.code, 0) << output.err.bytes;
    EXPECT_EQ(output.out.bytes, "\"employee\"\n");
    return;
  }
  // local-dev: the stand-in control plane runs PostgreSQL from the runtime
  // archive the installed program found in its resource directory.
  env.insert(env.end(), {{"FAKE_CONTROL_PLANE_POSTGRES", "1"},
                         {"FAKE_CONTROL_PLANE_HEALTHY_AFTER_MS", "0"},
                         {"FAKE_CONTROL_PLANE_RECORD_DIR", record.string()}});
  const auto output = test_support::run_invoke(installed_invoke(), {"--wait-ready", "get_bootstrap_status"},
                                               home->path(), env, {}, 60s);
  ASSERT_EQ(output.status.code, 0) << output.err.bytes;
  auto status = json::from_text<BootstrapStatus>(output.out.bytes);
  ASSERT_TRUE(status) << output.out.bytes;
  EXPECT_TRUE(status->ready) << output.out.bytes << output.err.bytes;
  // The reported status alone would not show that a database ran. The marker in the record
  // directory and PG_VERSION, which PostgreSQL writes when it initialises a data directory, are
  // evidence on disk.
  EXPECT_TRUE(fs::exists(record / "postgres-started"));
  EXPECT_TRUE(fs::exists(home->path() / "data/postgres/data/PG_VERSION"));
}

}  // namespace
}  // namespace tarvik::desktop
