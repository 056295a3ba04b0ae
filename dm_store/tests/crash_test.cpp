#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.hpp"

using namespace dmtest;

namespace {

// An application whose event sink can stop the process in the middle of a merge: after the
// given number of "insert" events it tells the parent and waits to be killed.
class StallingApp : public FakeApp {
 public:
  StallingApp(int stall_after, int fd) : stall_after_(stall_after), fd_(fd) {}
  void emit(std::string_view, const corvane::Answer& payload) override {
    if (payload.value("action", "") != "insert") return;
    if (++inserts_ == stall_after_) {
      char c = 'x';
      (void)!::write(fd_, &c, 1);
      for (;;) ::pause();
    }
  }

 private:
  int stall_after_, inserts_ = 0, fd_;
};

DmServerBootstrapResponse big_snapshot(int messages) {
  DmServerBootstrapResponse snap;
  for (int c = 0; c < 50; ++c)
    snap.conversations.push_back({digest("peer" + std::to_string(c)), "pv", "2026-01-01", 0, false, "через сервер"});
  for (int i = 0; i < messages; ++i)
    snap.pending_incoming.push_back(msg("m" + std::to_string(i), 1000 + i, "peer" + std::to_string(i % 50),
                                        "2026-01-01T00:00:00", std::string(120, 'b')));
  return snap;
}

}  // namespace

class Crash : public StoreFixture {
 protected:
  // Runs the merge in a child process and kills it with SIGKILL: after `stall_after` inserts,
  // or after `delay` when `stall_after` is 0. Answers whether the child was killed.
  bool merge_and_kill(const DmServerBootstrapResponse& snap, int stall_after, std::chrono::milliseconds delay) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The merge's diagnostic lines would only slow the child down.
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      // SQLite connections do not survive a fork: the kept one is the parent's, closed here
      // before the child opens its own.
      close_kept_dm_store();
      auto child = std::make_shared<StallingApp>(stall_after, fds[1]);
      child->app_paths = app->paths();
      if (stall_after == 0) {
        char c = 's';
        (void)!::write(fds[1], &c, 1);
      }
      auto r = dm_merge_server_bootstrap(child, "o", snap);
      ::_exit(r ? 0 : 1);
    }
    ::close(fds[1]);
    char c;
    bool signalled = ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
    if (signalled && stall_after == 0) std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  void expect_intact_store(std::int64_t merged_or_zero) {
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    auto n = count("dm_messages", "message_uuid LIKE 'm%'");
    EXPECT_TRUE(n == 0 || n == merged_or_zero) << n;
    // What was there before the merge is still there.
    EXPECT_EQ(count("dm_messages", "message_uuid = 'before'"), 1);
    if (n == 0) {
      EXPECT_EQ(count("dm_conversations", "peer_user_id LIKE 'peer%'"), 0);
    }
  }
};

TEST_F(Crash, KilledInTheMiddleOfASnapshotMergeLeavesNoneOfIt) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("x"), msg("before", 1, "x", "t")));
  auto snap = big_snapshot(20000);
  for (int stall_after : {1, 5000, 19999}) {
    ASSERT_TRUE(merge_and_kill(snap, stall_after, {})) << stall_after;
    expect_intact_store(20000);
    EXPECT_EQ(count("dm_messages", "message_uuid LIKE 'm%'"), 0) << stall_after;
  }
  // The store takes the same merge afterwards.
  auto r = dm_merge_server_bootstrap(app, "o", snap);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("dm_messages", "message_uuid LIKE 'm%'"), 20000);
}

TEST_F(Crash, KilledAtAnyMomentLeavesAllOrNone) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("x"), msg("before", 1, "x", "t")));
  auto snap = big_snapshot(5000);
  for (int ms : {0, 20, 80, 200, 400}) {
    {
      // Start every round from the store before the merge.
      auto d = db();
      ASSERT_TRUE(d.exec("DELETE FROM dm_messages WHERE message_uuid LIKE 'm%'"));
      ASSERT_TRUE(d.exec("DELETE FROM dm_conversations WHERE peer_user_id LIKE 'peer%'"));
    }
    merge_and_kill(snap, 0, std::chrono::milliseconds(ms));
    expect_intact_store(5000);
  }
}
