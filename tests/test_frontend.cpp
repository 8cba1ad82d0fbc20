// The player program's console output and exit code, run as a real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {

struct ProgramRun {
    std::string out;
    int status = -1;
    bool exited = false;
};

// Runs a program with its standard output in a pipe; when linger_ms passes
// without the program ending, it is stopped with SIGINT, as Ctrl+C would.
ProgramRun run_program(const std::string& path, int linger_ms) {
    ProgramRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // No sound device: ALSA finds no "default" PCM, so the test is silent on
    // a desktop too.
    std::string alsa = "ALSA_CONFIG_PATH=/dev/null";
    char* env[] = {alsa.data(), nullptr};
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env) != 0) return r;
    close(fds[1]);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGINT);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

TEST(Player, PrintsThreeLinesAndKeepsRunning) {
    ProgramRun r = run_program(XMRING_BINARY_DIR "/frontend/xmring", 1500);
    EXPECT_EQ(r.out, "Press Ctrl+C to quit\n" + std::string(73, '=') + "\nPlaying song...\n");
    EXPECT_FALSE(r.exited) << "the player must run until it is stopped";
}

TEST(Player, AnImageThatDoesNotLoadPrintsOneLineAndExitsZero) {
    ProgramRun r = run_program(XMRING_BINARY_DIR "/frontend/xmring_bad_image", 5000);
    EXPECT_EQ(r.out, "Error loading song\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
