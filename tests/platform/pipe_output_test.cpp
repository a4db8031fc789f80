// Output to a pipe that lends large texts: what the reader gets, how long a
// lent text is kept, and the ways out (a file, a reader gone).

#include "platform/pipe_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"

namespace tarvik::platform {
namespace {

constexpr int wide_pipe = 1 << 20;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end = UniqueFd(ends[0]);
    write_end = UniqueFd(ends[1]);
    (void)::fcntl(ends[1], F_SETPIPE_SZ, wide_pipe);
  }
  std::string read_exactly(std::size_t size) const {
    std::string got(size, '\0');
    for (std::size_t at = 0; at < size;) {
      const ssize_t n = ::read(read_end.get(), got.data() + at, size - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    return got;
  }
};

std::shared_ptr<const std::string> text_of(std::size_t size, char first) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
  return std::make_shared<const std::string>(std::move(text));
}

// Small copies and lent pieces, long and short, interleaved: the reader
// gets them in order, byte for byte, while the writer waits on a full pipe.
TEST(PipeOutput, TheReaderGetsCopiesAndLentPiecesInOrder) {
  Pipe pipe;
  const auto big = text_of(3 * wide_pipe + 17, 'a');
  const auto other = text_of(40 * 1024, 'A');
  std::string expected;
  std::thread writer([&] {
    PipeOutput out(pipe.write_end.get());
    const std::string_view whole(*big);
    EXPECT_TRUE(out.copy("{\"head\":"));
    for (std::size_t at = 0; at < whole.size(); at += 64 * 1024) out.lend(whole.substr(at, 64 * 1024), big);
    EXPECT_TRUE(out.lend(std::string_view(*other).substr(0, 100), other));  // short: copied
    EXPECT_TRUE(out.lend(*other, other));
    EXPECT_TRUE(out.copy("}\n"));
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(out.bytes_written(), 8 + big->size() + 100 + other->size() + 2);
  });
  expected = "{\"head\":" + *big + other->substr(0, 100) + *other + "}\n";
  const std::string got = pipe.read_exactly(expected.size());
  writer.join();
  EXPECT_EQ(got, expected);
}

// The pipe holds the lent bytes themselves, not a copy: the writer keeps
// their text until the reader has read past it, and no longer.
TEST(PipeOutput, ALentTextIsKeptUntilTheReaderHasReadPastIt) {
  Pipe pipe;
  PipeOutput out(pipe.write_end.get());
  auto text = std::make_shared<std::string>(std::string(100 * 1024, 'x'));
  std::weak_ptr<const std::string> watched = text;
  ASSERT_TRUE(out.lend(*text, text));
  ASSERT_TRUE(out.copy("\n"));
  ASSERT_TRUE(out.flush());
  // A change made now shows in what is read: the pages were lent.
  (*text)[0] = 'y';
  text.reset();
  EXPECT_EQ(out.texts_kept(), 1u);
  EXPECT_FALSE(watched.expired());

  EXPECT_EQ(pipe.read_exactly(50 * 1024).substr(0, 2), "yx");
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(out.texts_kept(), 1u) << "half of it is still in the pipe";

  EXPECT_EQ(pipe.read_exactly(50 * 1024 + 1), std::string(50 * 1024, 'x') + "\n");
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(out.texts_kept(), 0u);
  EXPECT_TRUE(watched.expired());
}

// A text lent last, nothing written after it, is not asked about (its
// reader is most likely still copying it): it goes back once something
// followed it and the reader has read past it.
TEST(PipeOutput, ATextLentLastIsGivenBackOnceSomethingFollowedIt) {
  Pipe pipe;
  PipeOutput out(pipe.write_end.get());
  auto text = std::make_shared<const std::string>(std::string(100 * 1024, 'x'));
  std::weak_ptr<const std::string> watched = text;
  ASSERT_TRUE(out.lend(*text, text));
  ASSERT_TRUE(out.flush());
  text.reset();
  EXPECT_EQ(pipe.read_exactly(100 * 1024), std::string(100 * 1024, 'x'));

  ASSERT_TRUE(out.copy("\n"));
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(pipe.read_exactly(1), "\n");
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(out.texts_kept(), 0u);
  EXPECT_TRUE(watched.expired());
}

// Texts still in the pipe when the writer goes stay readable, unchanged.
TEST(PipeOutput, TextsStillLentWhenTheWriterGoesStayReadable) {
  Pipe pipe;
  const auto text = text_of(200 * 1024, 'k');
  std::weak_ptr<const std::string> watched = text;
  {
    PipeOutput out(pipe.write_end.get());
    ASSERT_TRUE(out.lend(*text, text));
  }
  const std::string expected = *text;
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(pipe.read_exactly(expected.size()), expected);
}

// Not a pipe: every piece is copied, and the file holds them in order.
TEST(PipeOutput, ToAFileEveryPieceIsCopied) {
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "out";
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  EXPECT_FALSE(PipeOutput::is_pipe(file.get()));
  const auto text = text_of(300 * 1024, 'f');
  {
    PipeOutput out(file.get());
    ASSERT_TRUE(out.copy("<"));
    ASSERT_TRUE(out.lend(*text, text));
    ASSERT_TRUE(out.lend(*text, text));
    ASSERT_TRUE(out.copy(">"));
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(out.texts_kept(), 0u);
  }
  EXPECT_EQ(read_file(path).value(), "<" + *text + *text + ">");
}

// The reader gone: the write fails, and everything after is dropped.
TEST(PipeOutput, AReaderGoneFailsTheWriteAndWhatFollows) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  {
    Pipe pipe;
    EXPECT_TRUE(PipeOutput::is_pipe(pipe.write_end.get()));
    PipeOutput out(pipe.write_end.get());
    pipe.read_end = {};
    const auto text = text_of(64 * 1024, 'g');
    EXPECT_FALSE(out.lend(*text, text));
    EXPECT_FALSE(out.copy("x"));
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.bytes_written(), 0u);
  }
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace tarvik::platform
